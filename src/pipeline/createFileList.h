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
// taken. An error when the folder cannot be listed. A run with its own list
// of files gets a record for each media file of it, without a listing.
Expected<std::vector<fileStructure>> scan_folder(const pathStructure& entry, const RunParams& run);

// The entries of a run's folder as the scanner sees them: the full paths of
// the media files (as records name them) and the names of everything else.
struct FolderListing {
    std::vector<std::string> media;
    std::vector<std::string> notMedia;
};
// With `files`, those files stand for the listing.
Expected<FolderListing> list_run_folder(const pathStructure& entry,
                                        const std::vector<std::string>& files = {});

// Why a run's folder cannot be used (missing, no folder, not listable);
// nullopt when it can.
std::optional<std::string> folder_problem(const std::string& folder);

void createFileList(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher);

} // namespace quevra::pipeline
