#include "app/workerMain.h"

#include "core/workerLaunch.h"
#include "pipeline/createFileList.h"
#include "platform/process.h"

namespace quevra::app {

int runScanner(const WorkerSession& s) {
    ProcessLauncher launcher(platform::self_executable());
    pipeline::createFileList(s.ctx, s.params, launcher);
    return 0;
}

} // namespace quevra::app
