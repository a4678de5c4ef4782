#include "app/worker_main.h"

#include "core/workerLaunch.h"
#include "pipeline/createFileList.h"
#include "platform/process.h"
#include "storage/checkpoint_store.h"

namespace quevra::app {

int runScanner(const WorkerSession& s) {
    // Before any upload of this run begins: what earlier runs began is theirs
    // to sweep, this run's journal starts empty.
    storage::CheckpointStore(s.params.tmpPath).setAsideJournal();
    ProcessLauncher launcher(platform::self_executable());
    pipeline::createFileList(s.ctx, s.params, launcher);
    return 0;
}

} // namespace quevra::app
