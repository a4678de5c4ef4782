#include "core/workerLaunch.h"

#include "platform/process.h"

namespace quevra {

ProcessLauncher::ProcessLauncher(std::filesystem::path executable) : exe_(std::move(executable)) {}

Expected<long> ProcessLauncher::launch(const std::string& role, const RunParams& params) {
    return platform::spawn_process(exe_, {"--worker", role}, to_json(params));
}

} // namespace quevra
