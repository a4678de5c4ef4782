#pragma once
// What a face detector reports about one picture, in the terms of the cloud
// DetectFace answer: the face count and a flat pose list of three numbers per
// face (yaw, pitch, roll in degrees). The orientation decision reads only the
// roll. Both detectors fill it the same way, so one averaging serves both.

#include "base/expected.h"

#include <string>
#include <vector>

namespace quevra::media {

struct FaceFindings {
    int face_count = 0;
    std::vector<double> pose_list; // yaw, pitch, roll per face, faces in answer order
    // How strongly the detector believes in each face (same order); empty
    // when it does not say (the cloud service).
    std::vector<double> weights;
};

// Roll is the counter-clockwise turn, in degrees, that makes the face upright:
// the rotation the re-encode applies.
inline constexpr int kPoseValuesPerFace = 3;

class FaceDetector {
  public:
    virtual ~FaceDetector() = default;
    // Faces in the JPEG picture at `picture`. An error carries a text fit for
    // a diagnostic (no key, secret or signature).
    virtual Expected<FaceFindings> detect(const std::string& picture) const = 0;
    virtual const char* name() const = 0;

    // How the rolls become one turn. The cloud service reports continuous
    // angles, which are averaged; a detector that reports quarter turns is
    // decided by its strongest evidence, since the mean of 180 and 0 is a
    // turn nobody saw.
    enum class Decision { mean_roll, strongest_turn };
    virtual Decision decision() const { return Decision::mean_roll; }
};

} // namespace quevra::media
