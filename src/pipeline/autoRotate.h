#pragma once
// Automatic orientation correction of the preparation worker: a random frame
// decides by faces how the video must turn, and the video is re-encoded
// turned and scaled into the working folder. The new file becomes the one to
// upload.

#include "core/fileStructure.h"
#include "media/face_detector.h"
#include "pipeline/workerContext.h"

#include <functional>
#include <string>

namespace quevra::pipeline {

// The clockwise rotation stored as `orientation` for a detection result
// (counter-clockwise positive): 0 - result folded into 0..270; -1 stays -1.
int orientation_for(int detected);

// Angle handed to the re-encode for a detection result: 0 for a failure.
inline int reencode_angle(int detected) {
    return detected == -1 ? 0 : detected;
}

// A re-encode failing this often is given up, with its record.
inline constexpr int kReencodeAttempts = 3;
inline constexpr const char* kReencodeBitrate = "1500k";

// The media steps, replaceable in tests.
struct CorrectionSteps {
    std::function<bool(const std::string& input, const std::string& output, int max_side)>
        extract_frame;
    std::function<bool(const std::string& input, const std::string& output, int angle, int cpus,
                       int max_side, const std::string& bitrate)>
        reencode;

    static CorrectionSteps real();
};

// Sets orientation, rotated_file_name and file_size of a video record, or
// returns false when the record is to be dropped: the frame could not be
// captured (a line naming the file posted), or the re-encode failed kReencodeAttempts times
// (partial output deleted, a line naming the file posted). Posts P9, P10 per
// failed attempt and P11.
bool autoRotate(const WorkerContext& ctx, fileStructure& r, const std::string& tmpPath,
                const media::FaceDetector& detector, int cpus,
                const CorrectionSteps& steps = CorrectionSteps::real());

// The line posted when no frame of a file could be captured (its record is dropped).
std::string autoRotateNoFrame(long pid, const std::string& fileName);

// The line posted when a file's re-encode is given up.
std::string autoRotateGivenUp(long pid, const std::string& fileName);

} // namespace quevra::pipeline
