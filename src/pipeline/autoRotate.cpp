/*
 * Corrects the orientation of one video record: a captured frame goes to the face detector, and
 * its answer yields both the stored orientation and the re-encode angle. The frame is needed only
 * for that decision and is deleted before the re-encode starts. Orientation is written before the
 * re-encode, while rotated_file_name and file_size are written only after it succeeds, so a record
 * given up keeps its old values there.
 */
#include "pipeline/autoRotate.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "media/extractFrame.h"
#include "media/picPosition.h"
#include "media/rotateVideo.h"
#include "platform/paths.h"
#include "utils/files.h"
#include "utils/uuid.h"

#include <filesystem>

namespace quevra::pipeline {

namespace {

std::string unique_path(const std::string& folder, const char* extension) {
    return platform::utf8_of(platform::path_from_utf8(folder) /
                             platform::path_from_utf8(get_unique_file_name() + extension));
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw, and a file that was never created is no error, so
    // this may follow a step that wrote nothing.
    std::filesystem::remove(platform::path_from_utf8(path), ec);
    if (ec) diag("autoRotate: cannot delete " + path + ": " + ec.message());
}

} // namespace

int orientation_for(int detected) {
    // Without this case the failure mark -1 would be folded into an angle of 1.
    if (detected == -1) return -1;
    // In C++ the remainder keeps the sign, hence the added 360: 90 gives -90, then 270; -90 gives
    // 90; 0 gives 360, which the last remainder folds back to 0.
    return ((-detected) % 360 + 360) % 360;
}

CorrectionSteps CorrectionSteps::real() {
    CorrectionSteps s;
    s.extract_frame = media::extract_random_frame;
    s.reencode = [](const std::string& in, const std::string& out, int angle, int cpus,
                    int max_side, const std::string& bitrate) {
        return media::rotate_and_resize_video(in, out, angle, cpus, max_side, bitrate);
    };
    return s;
}

std::string autoRotateGivenUp(long pid, const std::string& fileName) {
    return messages::autoRotateGivenUp(pid, fileName, kReencodeAttempts);
}

std::string autoRotateNoFrame(long pid, const std::string& fileName) {
    return messages::autoRotateNoFrame(pid, fileName);
}

bool autoRotate(const WorkerContext& ctx, fileStructure& r, const std::string& tmpPath,
                const media::FaceDetector& detector, int cpus, const CorrectionSteps& steps) {
    const std::string name = r.fileName.value_or("");
    const std::string video = unique_path(tmpPath, ".mp4");
    const std::string frame = unique_path(tmpPath, ".jpg");

    if (!steps.extract_frame(name, frame, commonVar::MAX_SIDE)) {
        // A capture that failed half-way may have left a picture behind.
        remove_quietly(frame);
        // The record is dropped; say so, or the file would go missing unseen.
        ctx.post(autoRotateNoFrame(ctx.pid, name));
        return false;
    }
    const int detected = media::picPosition(detector, frame);
    r.orientation = orientation_for(detected);
    remove_quietly(frame);

    ctx.post(messages::autoRotateStarted(ctx.pid, name));
    // The re-encode takes the detector's own sign, not the stored one: a detection of 90 stores
    // 270 but passes 90. A failed detection still re-encodes, at angle 0.
    const int angle = reencode_angle(detected);
    // Leaves only by the break on success or the return at the limit. Every attempt writes to the
    // same path, and the last failure posts both the failed line and the given-up line.
    for (int attempt = 1;; ++attempt) {
        if (steps.reencode(name, video, angle, cpus, commonVar::MAX_SIDE, kReencodeBitrate)) break;
        ctx.post(messages::autoRotateFailed(ctx.pid, name));
        if (attempt == kReencodeAttempts) {
            // A half-written video must never reach the upload.
            remove_quietly(video);
            ctx.post(autoRotateGivenUp(ctx.pid, name));
            return false;
        }
    }
    r.rotated_file_name = video;
    r.file_size = static_cast<std::int64_t>(quevra::file_size(platform::path_from_utf8(video)));
    ctx.post(messages::autoRotateDone(ctx.pid, name));
    return true;
}

} // namespace quevra::pipeline
