#pragma once
// Face-based orientation: by which multiple of 90 degrees (counter-clockwise
// positive) a picture must turn so that its faces stand upright.

#include "common/settings.h"
#include "media/face_detector.h"

#include <memory>
#include <string>

namespace quevra::media {

// The band of the mean roll: |m| <= 45 -> 0, up to 135 -> 90, up to 225 ->
// 180, beyond -> 270, negated for a negative mean. A mean between two of the
// whole-degree bounds (45.5) goes to the band whose centre is nearer, which
// is always the upper one.
int band_of_mean(double mean);

// The angle from a detector's findings: the mean of each face's roll (the
// third pose value) mapped by band_of_mean. -1 when there is no face or the
// pose list is too short for the count.
int angle_from_findings(const FaceFindings& findings);

// The angle by the strongest evidence: the rolls (quarter turns) are summed
// per turn with the faces' weights, and the heaviest turn wins when it
// outweighs every other by kClearMargin. Without a clear winner -1: a wrong
// turn is worse than none. -1 also without a face, with a short pose list or
// with missing weights.
int angle_by_strongest_turn(const FaceFindings& findings);
inline constexpr double kClearMargin = 2.0;

// 0, +-90, +-180, +-270, or -1 when detection failed (no face, unreadable
// picture, refused credentials, any service error). Never throws; writes the
// result, and a failure's text, as diagnostic lines.
int picPosition(const FaceDetector& detector, const std::string& inputFile);

// The detector the settings choose: "local" (default) or "cloud".
Expected<std::unique_ptr<FaceDetector>> make_face_detector(const Settings& settings);

} // namespace quevra::media
