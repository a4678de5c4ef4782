#pragma once
// The scanner of a watched run: after the first listing it stays with the
// folder and queues every media file that lands there once the file has
// settled, until the run stops.

#include "core/run_params.h"
#include "core/workerLaunch.h"
#include "pipeline/workerContext.h"

#include <chrono>

namespace quevra::pipeline {

struct WatchTiming {
    // How often the waiting files are looked at, and how long a change
    // notification is waited for.
    std::chrono::milliseconds tick{250};
    // A full listing of the folder, in case a notification was missed or the
    // platform has none.
    std::chrono::milliseconds rescan{5000};
};

void watchFolder(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
                 WatchTiming timing = {});

} // namespace quevra::pipeline
