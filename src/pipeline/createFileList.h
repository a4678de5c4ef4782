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

void createFileList(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher);

} // namespace quevra::pipeline
