// The local face detector: time per 1920x1080 picture (the largest frame the
// capture hands it), then, last, how often it gives the angle that stands the
// fixture face upright when the face is turned four ways, as the picture
// itself and placed on a 1920x1080 scene.
//
// Usage: bench_detect [face picture=tests/fixtures/astronaut.jpg] [rounds=10]

#include "media/local_face_detector.h"
#include "media/picPosition.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The face turned clockwise by `clockwise` degrees.
cv::Mat turned(const cv::Mat& picture, int clockwise) {
    cv::Mat out;
    if (clockwise == 0) return picture.clone();
    cv::rotate(picture, out,
               clockwise == 90    ? cv::ROTATE_90_CLOCKWISE
               : clockwise == 180 ? cv::ROTATE_180
                                  : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

// A 1920x1080 scene: a noisy gradient with the face, 600 pixels high,
// off centre.
cv::Mat scene_with(const cv::Mat& face) {
    cv::Mat scene(1080, 1920, CV_8UC3);
    cv::randu(scene, cv::Scalar::all(60), cv::Scalar::all(200));
    cv::GaussianBlur(scene, scene, cv::Size(31, 31), 0);
    cv::Mat scaled;
    const double f = 600.0 / std::max(face.cols, face.rows);
    cv::resize(face, scaled, cv::Size(), f, f, cv::INTER_AREA);
    scaled.copyTo(scene(cv::Rect(1100, 240, scaled.cols, scaled.rows)));
    return scene;
}

int expected_angle(int clockwise) {
    return clockwise == 270 ? -90 : clockwise;
}

} // namespace

int main(int argc, char** argv) {
    const std::string face_path = argc > 1 ? argv[1] : QUEVRA_FIXTURE_FACE;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const cv::Mat face = cv::imread(face_path, cv::IMREAD_COLOR);
    if (face.empty()) {
        std::fprintf(stderr, "cannot read %s\n", face_path.c_str());
        return 1;
    }
    auto detector = quevra::media::LocalFaceDetector::create();
    if (!detector) {
        std::fprintf(stderr, "%s\n", detector.error().c_str());
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench-detect-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // Time: the face turned 90 degrees in a 1920x1080 scene, every round
    // reading the JPEG as the correction step does.
    const std::string hd = (dir / "hd.jpg").string();
    cv::imwrite(hd, scene_with(turned(face, 90)));
    (void)(*detector)->detect(hd); // warm-up: first-touch allocations
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        (void)(*detector)->detect(hd);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("local detector, 1920x1080 picture: %.1f ms per picture (%d rounds)\n",
                took.count() / rounds, rounds);

    int right = 0;
    int cases = 0;
    for (const bool on_scene : {false, true}) {
        for (int clockwise : {0, 90, 180, 270}) {
            const cv::Mat t = turned(face, clockwise);
            const std::string path = (dir / ("case.jpg")).string();
            cv::imwrite(path, on_scene ? scene_with(t) : t);
            const int got = quevra::media::picPosition(**detector, path);
            const bool ok = got == expected_angle(clockwise);
            right += ok;
            ++cases;
            std::printf("  %s turned %3d cw: %4d (want %4d) %s\n",
                        on_scene ? "1920x1080 scene" : "picture        ", clockwise, got,
                        expected_angle(clockwise), ok ? "ok" : "WRONG");
        }
    }
    fs::remove_all(dir);
    std::printf("right: %d of %d\n", right, cases);
    std::printf("accuracy over the fixture turned four ways (%%): %.1f (target >= 100)\n",
                100.0 * right / cases);
    return 0;
}
