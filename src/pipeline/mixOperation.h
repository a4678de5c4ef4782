#pragma once
// The preparation worker: hashes each file, asks the backend whether it is
// known, measures it and hands it on to the upload workers.

#include "backend/checkMD5.h"
#include "core/fileStructure.h"
#include "pipeline/workerContext.h"
#include "storage/file_identity.h"

#include <functional>

namespace quevra::pipeline {

// What a video's record carries about its pictures; zeros where unmeasured.
struct VideoFacts {
    int width = 0;
    int height = 0;
    double duration = 0; // seconds
    int fps = 0;         // whole frames per second
};

struct PreparationTools {
    std::function<Expected<backend::CheckResult>(const fileStructure&)> checkMD5;
    std::function<VideoFacts(const std::string&)> measure_video;
    // Turns a video upright: sets orientation, rotated_file_name and
    // file_size, or returns false when the record is to be dropped. Empty
    // when the run corrects nothing.
    std::function<bool(fileStructure&)> autoRotate;
    // MD5 and identity of a file in one read; storage::digest_file when empty.
    std::function<Expected<storage::FileDigest, storage::DigestError>(const std::filesystem::path&)>
        digest_file;
};

bool is_video_extension(const std::string& extension);

void mixOperation(const WorkerContext& ctx, const PreparationTools& tools);

} // namespace quevra::pipeline
