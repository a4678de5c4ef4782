#include "media/local_face_detector.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace quevra::media {

namespace {

// Detection runs on a copy whose longer side is at most this: a 1920-pixel
// frame costs four cascade passes, and faces worth turning a video for are
// far larger than the cascade's 20-pixel window at this scale.
constexpr int kWorkSide = 640;
constexpr double kScaleStep = 1.1;
constexpr int kMinNeighbours = 4;
// Textures that pass the cascade at some turn (a helmet upside down, a flag)
// gather far fewer agreeing windows than a real face in the same picture;
// candidates below this share of the clearest one are dropped.
constexpr double kMinShareOfBest = 0.5;
constexpr double kMinFaceFraction = 0.04; // of the shorter side
constexpr double kSameFaceOverlap = 0.3;  // intersection over union

struct Candidate {
    cv::Rect box; // in the unturned working picture
    int roll = 0;
    int neighbours = 0;
};

// Maps a box found in the picture turned counter-clockwise by `turns` quarter
// turns back to the unturned picture of size `size`.
cv::Rect unturn(const cv::Rect& r, int turns, cv::Size size) {
    const int W = size.width;
    const int H = size.height;
    auto map = [&](int u, int v) -> cv::Point {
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
    const cv::Point a = map(r.x, r.y);
    const cv::Point b = map(r.x + r.width, r.y + r.height);
    return cv::Rect(cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)),
                    cv::Point(std::max(a.x, b.x), std::max(a.y, b.y)));
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

} // namespace

struct LocalFaceDetector::Impl {
    // detectMultiScale is not const and not reentrant; the stand-in calls it
    // from several request threads.
    mutable std::mutex mu;
    mutable cv::CascadeClassifier cascade;

    Expected<FaceFindings> run(const cv::Mat& picture) const;
};

std::vector<std::string> cascade_candidates() {
    std::vector<std::string> out;
    for (const char* dir :
         {"/usr/share/opencv4/haarcascades", "/usr/local/share/opencv4/haarcascades",
          "/usr/share/opencv/haarcascades", "/usr/local/share/opencv/haarcascades"}) {
        // alt2 gives fewer false faces than default on textured scenes.
        for (const char* file :
             {"haarcascade_frontalface_alt2.xml", "haarcascade_frontalface_default.xml"})
            out.push_back(std::string(dir) + "/" + file);
    }
    return out;
}

std::optional<std::string> find_installed_cascade() {
    std::error_code ec;
    for (const auto& path : cascade_candidates()) {
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

LocalFaceDetector::LocalFaceDetector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalFaceDetector::~LocalFaceDetector() = default;

Expected<std::unique_ptr<LocalFaceDetector>>
LocalFaceDetector::create(const std::optional<std::string>& cascade) {
    std::string path;
    if (cascade && !cascade->empty()) {
        path = *cascade;
    } else if (auto found = find_installed_cascade()) {
        path = *found;
    } else {
        return make_error("no face cascade installed (package opencv-data); looked in "
                          "/usr/share/opencv4/haarcascades and similar places");
    }
    auto impl = std::make_unique<Impl>();
    try {
        if (!impl->cascade.load(path)) return make_error("cannot load face cascade " + path);
    } catch (const cv::Exception& e) {
        return make_error("cannot load face cascade " + path + ": " + e.what());
    }
    return std::unique_ptr<LocalFaceDetector>(new LocalFaceDetector(std::move(impl)));
}

Expected<FaceFindings> LocalFaceDetector::Impl::run(const cv::Mat& picture) const {
    if (picture.empty()) return make_error("not a readable picture");
    cv::Mat work = picture;
    const int longer = std::max(picture.cols, picture.rows);
    if (longer > kWorkSide) {
        const double f = static_cast<double>(kWorkSide) / longer;
        cv::resize(picture, work, cv::Size(), f, f, cv::INTER_AREA);
    }
    cv::equalizeHist(work, work);
    const int min_side =
        std::max(20, static_cast<int>(kMinFaceFraction * std::min(work.cols, work.rows)));

    std::vector<Candidate> found;
    std::lock_guard lock(mu);
    for (int turns = 0; turns < 4; ++turns) {
        cv::Mat turned;
        if (turns == 0) turned = work;
        if (turns == 1) cv::rotate(work, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        if (turns == 2) cv::rotate(work, turned, cv::ROTATE_180);
        if (turns == 3) cv::rotate(work, turned, cv::ROTATE_90_CLOCKWISE);
        std::vector<cv::Rect> boxes;
        std::vector<int> neighbours;
        cascade.detectMultiScale(turned, boxes, neighbours, kScaleStep, kMinNeighbours, 0,
                                 cv::Size(min_side, min_side));
        const int roll = turns == 3 ? -90 : 90 * turns;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            found.push_back({unturn(boxes[i], turns, work.size()), roll, neighbours[i]});
    }

    // One face may pass the cascade at two neighbouring turns; the turn with
    // more agreeing windows is the one it stands upright in.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.neighbours > b.neighbours;
    });
    FaceFindings out;
    std::vector<cv::Rect> kept;
    for (const auto& c : found) {
        if (out.face_count == kMaxFaces) break;
        if (c.neighbours < kMinShareOfBest * found.front().neighbours) break;
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const cv::Rect& k) {
            return overlap(k, c.box) > kSameFaceOverlap;
        });
        if (seen) continue;
        kept.push_back(c.box);
        ++out.face_count;
        out.pose_list.insert(out.pose_list.end(), {0.0, 0.0, static_cast<double>(c.roll)});
    }
    return out;
}

Expected<FaceFindings> LocalFaceDetector::detect(const std::string& picture) const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(picture, ec)) return make_error("no picture " + picture);
    try {
        return impl_->run(cv::imread(picture, cv::IMREAD_GRAYSCALE));
    } catch (const cv::Exception& e) {
        return make_error(std::string("OpenCV: ") + e.what());
    }
}

Expected<FaceFindings> LocalFaceDetector::detect_encoded(std::string_view bytes) const {
    try {
        const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U,
                          const_cast<char*>(bytes.data()));
        return impl_->run(cv::imdecode(raw, cv::IMREAD_GRAYSCALE));
    } catch (const cv::Exception& e) {
        return make_error(std::string("OpenCV: ") + e.what());
    }
}

} // namespace quevra::media
