#pragma once
// Starting the worker processes of a run: the program's own executable in a
// worker role, with the run's parameters on its standard input.

#include "common/expected.h"
#include "core/runParams.h"

namespace quevra {

inline constexpr const char* ROLE_SCANNER = "createFileList";
inline constexpr const char* ROLE_PREPARATION = "mixOperation";
inline constexpr const char* ROLE_UPLOAD = "uploadFiles";

class WorkerLauncher {
  public:
    virtual ~WorkerLauncher() = default;
    // Creates and starts one worker; its process id.
    virtual Expected<long> launch(const std::string& role, const RunParams& params) = 0;
};

// Runs `<executable> --worker <role>`.
class ProcessLauncher : public WorkerLauncher {
  public:
    explicit ProcessLauncher(std::filesystem::path executable);
    Expected<long> launch(const std::string& role, const RunParams& params) override;

  private:
    std::filesystem::path exe_;
};

} // namespace quevra
