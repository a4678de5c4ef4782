#include "media/local_face_detector.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/regularFile.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace quevra::media {

namespace {

// The cascade runs on a grey copy whose longer side is at most this: faces
// worth turning a video for are far larger than its 24-pixel window here,
// and four passes over a 1920-pixel frame would cost ten times as much.
constexpr int kWorkSide = 640;
constexpr double kScaleStep = 1.15;
// Few agreeing windows suffice for a proposal: the network judges it.
constexpr int kMinNeighbours = 2;
constexpr double kMinFaceFraction = 0.05; // of the shorter side

// BlazeFace (front camera model): 128 x 128 RGB in [-1, 1], NHWC.
constexpr int kNetSide = 128;
// The crop around a proposal: the cascade's box covers brows to mouth, the
// network was trained on faces with their surroundings.
constexpr double kCropScale = 2.0;
constexpr float kMinScore = 0.75f;
// Eyes level within this many degrees: the face stands upright in the turn
// it was proposed at. A face 90 degrees off shows a roll near 90.
constexpr double kMaxRoll = 30;
constexpr double kSameFaceOverlap = 0.3; // intersection over union

struct Candidate {
    cv::Rect2d box; // in the unturned picture
    int roll = 0;
    double weight = 0;
};

// Maps a box found in the picture turned counter-clockwise by `turns` quarter
// turns back to the unturned picture of size `size`.
cv::Rect2d unturn(const cv::Rect2d& r, int turns, cv::Size size) {
    const double W = size.width;
    const double H = size.height;
    auto map = [&](double u, double v) -> cv::Point2d {
        switch (turns) {
        case 1:
            return {W - v, u};
        case 2:
            return {W - u, H - v};
        case 3:
            return {v, H - u};
        default:
            return {u, v};
        }
    };
    const cv::Point2d a = map(r.x, r.y);
    const cv::Point2d b = map(r.x + r.width, r.y + r.height);
    return {cv::Point2d(std::min(a.x, b.x), std::min(a.y, b.y)),
            cv::Point2d(std::max(a.x, b.x), std::max(a.y, b.y))};
}

void turn(const cv::Mat& in, cv::Mat& out, int turns) {
    switch (turns) {
    case 1:
        cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case 2:
        cv::rotate(in, out, cv::ROTATE_180);
        break;
    case 3:
        cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE);
        break;
    default:
        out = in;
    }
}

double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

std::optional<std::string> first_existing(const std::vector<std::string>& paths) {
    std::error_code ec;
    for (const auto& path : paths)
        if (std::filesystem::is_regular_file(platform::path_from_utf8(path), ec)) return path;
    return std::nullopt;
}

// What the network says about one square crop holding an upright face:
// its best score and the eye line's angle in degrees (0 = level, positive
// = turned clockwise on screen).
struct Verdict {
    float score = 0;
    double roll = 0;
};

} // namespace

struct LocalFaceDetector::Impl {
    // Neither the cascade nor the network may run in two threads at once;
    // the stand-in calls the detector from several request threads.
    mutable std::mutex mu;
    mutable cv::CascadeClassifier cascade;
    mutable cv::dnn::Net net;

    Expected<FaceFindings> run(const cv::Mat& picture) const;
    Verdict verify(const cv::Mat& crop) const;
};

std::vector<std::string> cascade_candidates() {
    std::vector<std::string> roots;
    // The Windows installer puts OpenCV's cascades beside the program:
    // <folder>\bin\quevra-uploader.exe reads <folder>\share\opencv4\...
    const std::filesystem::path exe = platform::self_executable();
    if (!exe.empty())
        roots.push_back(platform::utf8_of(exe.parent_path().parent_path() / "share" / "opencv4"));
    for (const char* root : {"/usr/share/opencv4", "/usr/local/share/opencv4", "/usr/share/opencv",
                             "/usr/local/share/opencv"})
        roots.emplace_back(root);
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        // LBP is four times quicker than Haar at the same recall here; the
        // network removes the extra look-alikes either lets through.
        out.push_back(root + "/lbpcascades/lbpcascade_frontalface.xml");
        out.push_back(root + "/haarcascades/haarcascade_frontalface_alt2.xml");
    }
    return out;
}

std::optional<std::string> find_installed_cascade() {
    return first_existing(cascade_candidates());
}

std::vector<std::string> face_model_candidates() {
    const std::filesystem::path file =
        "share/quevra-uploader/blazeface/face_detection_front_128x128_barracuda.onnx";
    std::vector<std::string> out;
    // An installed program finds the copy of its own package first:
    // <prefix>/bin/quevra-uploader reads <prefix>/share/quevra-uploader/...
    const std::filesystem::path exe = platform::self_executable();
    if (!exe.empty()) out.push_back(platform::utf8_of(exe.parent_path().parent_path() / file));
    // A program run from the build tree finds the copy scripts/bootstrap installs.
    for (const char* prefix : {"/usr/local", "/usr"}) {
        const std::string path = platform::utf8_of(std::filesystem::path(prefix) / file);
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
}

std::optional<std::string> find_installed_face_model() {
    return first_existing(face_model_candidates());
}

LocalFaceDetector::LocalFaceDetector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalFaceDetector::~LocalFaceDetector() = default;

Expected<std::unique_ptr<LocalFaceDetector>>
LocalFaceDetector::create(const std::optional<std::string>& cascade,
                          const std::optional<std::string>& model) {
    std::string cascade_path;
    if (cascade && !cascade->empty()) {
        cascade_path = *cascade;
    } else if (auto found = find_installed_cascade()) {
        cascade_path = *found;
    } else {
        return make_error("no face cascade installed (package opencv-data); looked in "
                          "/usr/share/opencv4/lbpcascades and similar places");
    }
    std::string model_path;
    if (model && !model->empty()) {
        model_path = *model;
    } else if (auto found = find_installed_face_model()) {
        model_path = *found;
    } else {
        std::string looked;
        for (const auto& path : face_model_candidates())
            looked += (looked.empty() ? "" : ", ") + path;
        return make_error("no face network installed (the package carries it, scripts/bootstrap "
                          "installs it for a build tree); looked for " +
                          looked);
    }
    // Paths from the settings: OpenCV would wait for ever on a FIFO.
    for (const std::string* path : {&cascade_path, &model_path})
        if (auto file = platform::RegularFile::open(*path); !file)
            return make_error("face detector: " + file.error().message);
    auto impl = std::make_unique<Impl>();
    try {
        if (!impl->cascade.load(cascade_path))
            return make_error("cannot load face cascade " + cascade_path);
        impl->net = cv::dnn::readNetFromONNX(model_path);
        if (impl->net.empty()) return make_error("cannot load face network " + model_path);
        impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception& e) {
        return make_error("cannot load " + cascade_path + " and " + model_path + ": " + e.what());
    }
    return std::unique_ptr<LocalFaceDetector>(new LocalFaceDetector(std::move(impl)));
}

Verdict LocalFaceDetector::Impl::verify(const cv::Mat& crop) const {
    cv::Mat scaled;
    cv::resize(crop, scaled, cv::Size(kNetSide, kNetSide), 0, 0, cv::INTER_AREA);
    cv::Mat rgb;
    cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
    cv::Mat input;
    rgb.convertTo(input, CV_32F, 1.0 / 127.5, -1.0);
    const int shape[4] = {1, kNetSide, kNetSide, 3};
    net.setInput(cv::Mat(4, shape, CV_32F, input.data));
    std::vector<cv::Mat> out;
    net.forward(
        out, std::vector<cv::String>{"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"});

    // Two anchor layers: 16 x 16 cells with 2 anchors, 8 x 8 cells with 6.
    // Per anchor a score (logit) and 16 numbers: box centre offset, box
    // size, then six key points (right eye, left eye, nose, mouth, ears) as
    // offsets from the anchor centre, in input pixels.
    Verdict best;
    for (int layer = 0; layer < 2; ++layer) {
        const int cells = layer == 0 ? 16 : 8;
        const int anchors = layer == 0 ? 2 : 6;
        const float* scores = out[static_cast<std::size_t>(layer)].ptr<float>();
        const float* boxes = out[static_cast<std::size_t>(layer) + 2].ptr<float>();
        for (int i = 0; i < cells * cells * anchors; ++i) {
            const float score = 1.0f / (1.0f + std::exp(-scores[i]));
            if (score <= best.score) continue;
            const float* b = boxes + static_cast<std::ptrdiff_t>(i) * 16;
            // Offsets are relative to the anchor; the eye line's direction
            // does not depend on the anchor's position.
            const double dx = b[6] - b[4];
            const double dy = b[7] - b[5];
            best = {score, std::atan2(dy, dx) * 180.0 / CV_PI};
        }
    }
    return best;
}

Expected<FaceFindings> LocalFaceDetector::Impl::run(const cv::Mat& picture) const {
    if (picture.empty()) return make_error("not a readable picture");
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    const int longer = std::max(picture.cols, picture.rows);
    double to_work = 1.0;
    if (longer > kWorkSide) {
        to_work = static_cast<double>(kWorkSide) / longer;
        cv::resize(grey, grey, cv::Size(), to_work, to_work, cv::INTER_AREA);
    }
    cv::equalizeHist(grey, grey);
    const int min_side =
        std::max(24, static_cast<int>(kMinFaceFraction * std::min(grey.cols, grey.rows)));

    std::vector<Candidate> found;
    std::lock_guard lock(mu);
    for (int turns = 0; turns < 4; ++turns) {
        cv::Mat turned;
        turn(grey, turned, turns);
        std::vector<cv::Rect> boxes;
        cascade.detectMultiScale(turned, boxes, kScaleStep, kMinNeighbours, 0,
                                 cv::Size(min_side, min_side));
        for (const cv::Rect& b : boxes) {
            const cv::Rect2d work_box = unturn(b, turns, grey.size());
            const cv::Rect2d box(work_box.x / to_work, work_box.y / to_work,
                                 work_box.width / to_work, work_box.height / to_work);
            // A square crop around the face, cut from the full picture
            // (black where it runs over the edge) and turned like the
            // cascade's view of it.
            const int side =
                static_cast<int>(std::lround(std::max(box.width, box.height) * kCropScale));
            const cv::Rect want(static_cast<int>(std::lround(box.x + box.width / 2 - side / 2.0)),
                                static_cast<int>(std::lround(box.y + box.height / 2 - side / 2.0)),
                                side, side);
            const cv::Rect inside = want & cv::Rect(0, 0, picture.cols, picture.rows);
            if (inside.empty()) continue;
            cv::Mat square(side, side, picture.type(), cv::Scalar::all(0));
            picture(inside).copyTo(square(inside - want.tl()));
            cv::Mat crop;
            turn(square, crop, turns);
            const Verdict v = verify(crop);
            if (v.score < kMinScore || std::fabs(v.roll) > kMaxRoll) continue;
            found.push_back({box, turns == 3 ? -90 : 90 * turns, v.score});
        }
    }

    // One face may be proposed at two neighbouring turns; the stronger
    // verdict is the turn it stands upright in.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
    FaceFindings out;
    std::vector<cv::Rect2d> kept;
    for (const auto& c : found) {
        if (out.face_count == kMaxFaces) break;
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const cv::Rect2d& k) {
            return overlap(k, c.box) > kSameFaceOverlap;
        });
        if (seen) continue;
        kept.push_back(c.box);
        ++out.face_count;
        out.pose_list.insert(out.pose_list.end(), {0.0, 0.0, static_cast<double>(c.roll)});
        out.weights.push_back(c.weight);
    }
    return out;
}

Expected<FaceFindings> LocalFaceDetector::detect(const std::string& picture) const {
    const std::filesystem::path file = platform::path_from_utf8(picture);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return make_error("no picture " + picture);
    // Read here rather than by OpenCV, whose imread takes a narrow name (the
    // ANSI code page on Windows). The frames are our own JPEGs, without an
    // orientation tag, so the decoding is imread's.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) return make_error("cannot read picture " + picture);
    return detect_encoded(bytes);
}

Expected<FaceFindings> LocalFaceDetector::detect_encoded(std::string_view bytes) const {
    try {
        const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U,
                          const_cast<char*>(bytes.data()));
        return impl_->run(cv::imdecode(raw, cv::IMREAD_COLOR));
    } catch (const cv::Exception& e) {
        return make_error(std::string("OpenCV: ") + e.what());
    }
}

} // namespace quevra::media
