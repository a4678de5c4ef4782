/*
 * Turns a detector's face findings into a quarter-turn angle and builds the detector the settings
 * ask for. picPosition runs the detector on one picture and lets its decision() choose between
 * averaging the rolls and weighing them turn by turn. Both ways go through band_of_mean, whose
 * results are multiples of 90, so -1 stays free to mean that no angle was found.
 */
#include "media/picPosition.h"

#include "common/diagnostics.h"
#include "media/cloud_face_detector.h"
#include "media/local_face_detector.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

namespace quevra::media {

// The band is chosen on the magnitude and the sign put back last: -100 gives 90 and then -90,
// while -30 gives -0, which is plain 0 for an int.
int band_of_mean(double mean) {
    const double magnitude = std::fabs(mean);
    int band = 270;
    if (magnitude <= 45) {
        band = 0;
    } else if (magnitude <= 135) {
        band = 90;
    } else if (magnitude <= 225) {
        band = 180;
    }
    return mean < 0 ? -band : band;
}

int angle_from_findings(const FaceFindings& findings) {
    const int n = findings.face_count;
    if (n <= 0) return -1;
    // Needed before the loop, whose index runs up to kPoseValuesPerFace * n - 1.
    if (findings.pose_list.size() < static_cast<std::size_t>(kPoseValuesPerFace) * n) return -1;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += findings.pose_list[static_cast<std::size_t>(kPoseValuesPerFace * (i + 1) - 1)];
    return band_of_mean(sum / n);
}

int angle_by_strongest_turn(const FaceFindings& findings) {
    const int n = findings.face_count;
    if (n <= 0) return -1;
    const auto count = static_cast<std::size_t>(n);
    if (findings.pose_list.size() < kPoseValuesPerFace * count || findings.weights.size() < count)
        return -1;
    std::map<int, double> weight_of_turn;
    for (std::size_t i = 0; i < count; ++i) {
        const double roll = findings.pose_list[kPoseValuesPerFace * (i + 1) - 1];
        // A negative weight counts as 0, so it cannot pull down a turn that other faces support.
        weight_of_turn[band_of_mean(roll)] += std::max(0.0, findings.weights[i]);
    }
    int best = -1;
    double best_weight = 0;
    double runner_up = 0;
    for (const auto& [turn, weight] : weight_of_turn) {
        if (weight > best_weight) {
            runner_up = best_weight;
            best_weight = weight;
            best = turn;
        } else {
            runner_up = std::max(runner_up, weight);
        }
    }
    // With 0.9 for the best turn, a rival at 0.4 asks for 0.8 and the turn stands; a rival at 0.5
    // asks for 1.0 and the answer is -1. Equal weights also end here.
    if (best_weight <= 0 || best_weight < kClearMargin * runner_up) return -1;
    return best;
}

int picPosition(const FaceDetector& detector, const std::string& inputFile) {
    int result = -1;
    try {
        const auto findings = detector.detect(inputFile);
        if (!findings) {
            diag(std::string("picPosition: ") + detector.name() +
                 " detection failed: " + findings.error());
        } else {
            const bool vote = detector.decision() == FaceDetector::Decision::strongest_turn;
            result = vote ? angle_by_strongest_turn(*findings) : angle_from_findings(*findings);
            if (result == -1)
                diag("picPosition: " + std::to_string(findings->face_count) +
                     (vote ? " faces, no turn clearly supported in "
                           : " faces, no usable pose in ") +
                     inputFile);
        }
    } catch (const std::exception& e) {
        diag(std::string("picPosition: ") + e.what());
    }
    diag("picPosition: " + std::to_string(result) + " for " + inputFile);
    return result;
}

Expected<std::unique_ptr<FaceDetector>> make_face_detector(const Settings& settings) {
    const auto kind = settings.detector();
    if (!kind) return Error{kind.error()};
    // Any other kind that detector() lets through gets the local detector.
    if (*kind == "cloud") {
        auto config = CloudFaceConfig::from_settings(settings);
        if (!config) return Error{config.error()};
        return std::unique_ptr<FaceDetector>(new CloudFaceDetector(std::move(*config)));
    }
    auto local =
        LocalFaceDetector::create(settings.get("face_cascade"), settings.get("face_model"));
    if (!local) return Error{local.error()};
    return std::unique_ptr<FaceDetector>(std::move(*local));
}

} // namespace quevra::media
