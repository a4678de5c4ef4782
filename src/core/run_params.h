#pragma once
// Everything a worker process of a run receives at creation. It reaches the
// worker on its standard input, never on its command line.

#include "base/expected.h"
#include "core/fileStructure.h"
#include "core/pathStructure.h"
#include "core/queueService.h"

#include <vector>

namespace quevra {

// How the user wants a run to go: what the window or the command line chose,
// carried unchanged into every worker's parameters.
struct RunOptions {
    int create = 1;
    int up_loader = 2;
    bool autoRotate = false;
    // Live events: after the first scan the run stays open and queues every
    // media file that lands in the folder once it has settled (size and time
    // unchanged for this long); it ends only when stopped.
    bool watch = false;
    int watch_settle_seconds = 5;
    // Upload bytes per second of the whole run; 0: unlimited.
    std::uint64_t upload_limit = 0;
};

struct RunParams : RunOptions {
    QueueAddress queues;
    std::string settings_file;
    std::vector<pathStructure> pathList;
    UserId uid;
    std::string tel;
    std::int64_t activity_id = 0;
    std::string tmpPath;
    int cpuCount = 1;
    // When not empty, the run takes exactly these files of its folder (full
    // paths) instead of listing it: a retry of the files that failed.
    std::vector<std::string> files;
};

std::string to_json(const RunParams& p);
Expected<RunParams> run_params_from_json(const std::string& text);

} // namespace quevra
