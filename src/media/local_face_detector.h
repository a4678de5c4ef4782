#pragma once
// The offline detector: OpenCV's Haar cascade for frontal faces (Debian's
// opencv-data), run on the picture at each of the four quarter turns. A face
// found upright only after the picture was turned counter-clockwise by k x 90
// degrees is reported with that turn as its roll (in -90..180), yaw and pitch
// 0, so that the cloud service's averaging and bands apply unchanged.

#include "media/face_detector.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::media {

// Standard places of the installed cascades, most specific first.
std::vector<std::string> cascade_candidates();

// The first candidate that exists, or nullopt.
std::optional<std::string> find_installed_cascade();

class LocalFaceDetector : public FaceDetector {
  public:
    // `cascade`: a cascade file chosen in the settings; nullopt or empty
    // takes the first installed one.
    static Expected<std::unique_ptr<LocalFaceDetector>>
    create(const std::optional<std::string>& cascade = std::nullopt);
    ~LocalFaceDetector() override;

    Expected<FaceFindings> detect(const std::string& picture) const override;
    // The same on an encoded picture held in memory (the stand-in's uploads).
    Expected<FaceFindings> detect_encoded(std::string_view bytes) const;
    const char* name() const override { return "local"; }

    // Faces beyond this are not reported, as MaxFaceNumber=5 of the service.
    static constexpr int kMaxFaces = 5;

  private:
    struct Impl;
    explicit LocalFaceDetector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quevra::media
