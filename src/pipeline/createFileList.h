#pragma once
// The folder scanner: one job record per media file of the run's folder, then
// the run's workers, each after its token.

#include "core/runParams.h"
#include "core/workerLaunch.h"
#include "pipeline/workerContext.h"

namespace quevra::pipeline {

// "mov", "mp4", "mts", "avi" or "mp3" from the last four characters of the
// lowercased name; nullopt for anything else.
std::optional<std::string> media_extension(const std::string& name);

// The records of one folder entry, in listing order. Only regular files are
// taken. An error when the folder cannot be listed.
Expected<std::vector<fileStructure>> scan_folder(const pathStructure& entry, const RunParams& run);

// The entries of a run's folder as the scanner sees them: the full paths of
// the media files (as records name them) and the names of everything else.
struct FolderListing {
    std::vector<std::string> media;
    std::vector<std::string> notMedia;
};
Expected<FolderListing> list_run_folder(const pathStructure& entry);

// Why a run's folder cannot be used (missing, no folder, not listable);
// nullopt when it can.
std::optional<std::string> folder_problem(const std::string& folder);

// The extension of a media file as the scanner takes it (a regular file with
// a media extension whose path holds no skip marker); nullopt otherwise.
std::optional<std::string> media_file_extension(const std::string& full, const std::string& name);
// A folder entry's path as records name it.
std::string entry_path(const std::string& folder, const std::string& name);
// A new job record for one media file.
fileStructure make_record(const pathStructure& entry, const RunParams& run, int media_type,
                          const std::string& full, const std::string& name, const std::string& ext);

// Starts `count` workers of `role`, each after putting its token on `tokens`.
void start_workers(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
                   const char* role, int count, QueueId tokens);

// Lists the folder, queues its records and starts the workers; a watched run
// then goes on watching the folder until the run stops.
void createFileList(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher);

} // namespace quevra::pipeline
