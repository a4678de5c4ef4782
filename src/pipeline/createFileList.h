#pragma once
// The folder scanner: one job record per media file of the run's folder, then
// the run's workers, each after its token.

#include "core/runFolder.h"
#include "core/run_params.h"
#include "core/workerLaunch.h"
#include "pipeline/workerContext.h"

namespace quevra::pipeline {

// The records of one folder entry, in listing order. Only regular files are
// taken. An error when the folder cannot be listed. A run with its own list
// of files gets a record for each media file of it, without a listing.
Expected<std::vector<fileStructure>> scan_folder(const pathStructure& entry, const RunParams& run);

// A new job record for one media file of a folder entry.
fileStructure make_record(const pathStructure& entry, const RunParams& run, int media_type,
                          const MediaFile& file);

// Starts `count` workers of `role`, each after putting its token on `tokens`.
void start_workers(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
                   const char* role, int count, QueueId tokens);

// Lists the folder, queues its records and starts the workers; a watched run
// then goes on watching the folder until the run stops.
void createFileList(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher);

} // namespace quevra::pipeline
