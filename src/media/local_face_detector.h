#pragma once
// The offline detector, in two stages. OpenCV's frontal-face cascade (Debian's
// opencv-data) proposes faces on the picture at each of the four quarter
// turns; MediaPipe's BlazeFace network (run with OpenCV's DNN module) checks
// each proposal on a crop of the full-resolution picture and places its eyes
// and mouth. A proposal counts only when the network sees an upright face
// there: textures that pass the cascade, and real faces proposed at a wrong
// turn, fall out. A face found upright after the picture was turned
// counter-clockwise by k quarter turns gets roll k x 90 (three turns: -90),
// yaw and pitch 0, and the network's confidence as its weight; the turn is
// then decided by the strongest evidence, not the mean.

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

// Places of the face network, first the one beside the running program
// (<prefix>/share/quevra-uploader/blazeface), then the copy scripts/bootstrap
// installs under /usr/local/share, then /usr/share.
std::vector<std::string> face_model_candidates();

std::optional<std::string> find_installed_face_model();

class LocalFaceDetector : public FaceDetector {
  public:
    // `cascade`, `model`: files chosen in the settings; nullopt or empty
    // takes the first installed one.
    static Expected<std::unique_ptr<LocalFaceDetector>>
    create(const std::optional<std::string>& cascade = std::nullopt,
           const std::optional<std::string>& model = std::nullopt);
    ~LocalFaceDetector() override;

    Expected<FaceFindings> detect(const std::string& picture) const override;
    // The same on an encoded picture held in memory (the stand-in's uploads).
    Expected<FaceFindings> detect_encoded(std::string_view bytes) const;
    const char* name() const override { return "local"; }
    Decision decision() const override { return Decision::strongest_turn; }

    // Faces beyond this are not reported, as MaxFaceNumber=5 of the service.
    static constexpr int kMaxFaces = 5;

  private:
    struct Impl;
    explicit LocalFaceDetector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quevra::media
