#pragma once
// Starting the worker processes of a run: the worker executable of each role
// (the program's own executable when it is missing), with the run's
// parameters on its standard input.

#include "base/expected.h"
#include "core/run_params.h"
#include "platform/process.h"

#include <mutex>
#include <vector>

namespace quevra {

inline constexpr const char* ROLE_SCANNER = "createFileList";
inline constexpr const char* ROLE_PREPARATION = "mixOperation";
inline constexpr const char* ROLE_UPLOAD = "uploadFiles";

// The executable that runs `role`: the worker executable made for it
// (quevra-worker; for the preparation quevra-measure-worker, or
// quevra-media-worker when the run corrects the orientation or the former is
// missing), beside `program` or in the helper folder of an installation
// (<prefix>/libexec/quevra-uploader); else `program`, which carries every role.
std::filesystem::path worker_executable(const std::string& role,
                                        const std::filesystem::path& program,
                                        bool corrects_orientation);

class WorkerLauncher {
  public:
    virtual ~WorkerLauncher() = default;
    // Creates and starts one worker; its process id.
    virtual Expected<long> launch(const std::string& role, const RunParams& params) = 0;
};

// Runs `<worker executable of role> --worker <role>`, `program` being the
// running executable; reaps the workers it started.
class ProcessLauncher : public WorkerLauncher {
  public:
    explicit ProcessLauncher(std::filesystem::path program);
    Expected<long> launch(const std::string& role, const RunParams& params) override;

  private:
    std::filesystem::path exe_;
    platform::ChildProcesses children_;
};

// The window's launcher: each scanner founds a run group of its own, which
// the workers it starts belong to, and the workers the window starts in place
// of lost ones join it. Ending a run's groups ends every process of the run,
// also one started a moment ago that has not reached the queue service yet.
class RunProcessLauncher : public WorkerLauncher {
  public:
    explicit RunProcessLauncher(std::filesystem::path program);
    Expected<long> launch(const std::string& role, const RunParams& params) override;

    // Asks every process of the recorded groups to end, forces those still
    // alive after `grace_ms`, and forgets the groups.
    void terminateAll(long grace_ms = 2000);
    // Groups with a living member.
    std::vector<platform::RunGroup> liveGroups() const;
    // Waits up to `ms` for every recorded group to end by itself; true when
    // none is left.
    bool awaitGroups(long ms) const;

  private:
    std::vector<platform::RunGroup> groups() const;

    std::filesystem::path exe_;
    platform::ChildProcesses children_;
    mutable std::mutex mu_;
    std::vector<platform::RunGroup> groups_;
};

} // namespace quevra
