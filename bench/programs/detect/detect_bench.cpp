// The local face detector: how often it gives the angle that stands the
// fixture face upright when the face is turned four ways, alone and on
// 1920x1080 scenes (several sizes, dim and floodlit, two people), how often
// it gives a wrong turn (also for a second person seen from the side, whom it
// may find or not), and its time per 1920x1080 picture (the largest frame the
// capture hands it).
//
// Usage: bench_detect [face picture=tests/fixtures/astronaut.jpg] [rounds=10]
//                     [profile picture=tests/fixtures/faces/cameraman.jpg]

#include "media/local_face_detector.h"
#include "media/picPosition.h"
#include "support/temp_folder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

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

// A 1920x1080 scene: a blurred noise background with the face pictures
// placed side by side, each `height` pixels high, from x = 200 on.
cv::Mat scene_with(const std::vector<cv::Mat>& faces, int height) {
    cv::Mat scene(1080, 1920, CV_8UC3);
    cv::randu(scene, cv::Scalar::all(60), cv::Scalar::all(200));
    cv::GaussianBlur(scene, scene, cv::Size(31, 31), 0);
    int x = 200;
    for (const cv::Mat& face : faces) {
        cv::Mat scaled;
        const double f = static_cast<double>(height) / std::max(face.cols, face.rows);
        cv::resize(face, scaled, cv::Size(), f, f, cv::INTER_AREA);
        scaled.copyTo(scene(cv::Rect(x, (1080 - scaled.rows) / 2, scaled.cols, scaled.rows)));
        x += scaled.cols + 100;
    }
    return scene;
}

// Brightness and contrast as a dim hall or a floodlit stage gives them.
cv::Mat lit(const cv::Mat& picture, double contrast, double offset) {
    cv::Mat out;
    picture.convertTo(out, -1, contrast, offset);
    return out;
}

int expected_angle(int clockwise) {
    return clockwise == 270 ? -90 : clockwise;
}

struct Case {
    std::string what;
    // Both pictures come turned the same way.
    std::function<cv::Mat(const cv::Mat& face, const cv::Mat& profile)> make;
    // false: a face the detector may miss; "no turn" is then no error, a
    // wrong turn still is.
    bool must_find = true;
};

} // namespace

int main(int argc, char** argv) {
    const std::string face_path = argc > 1 ? argv[1] : QUEVRA_FIXTURE_FACE;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string profile_path = argc > 3 ? argv[3] : QUEVRA_FIXTURE_PROFILE;
    const cv::Mat face = cv::imread(face_path, cv::IMREAD_COLOR);
    const cv::Mat profile = cv::imread(profile_path, cv::IMREAD_COLOR);
    if (face.empty() || profile.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", face_path.c_str(), profile_path.c_str());
        return 1;
    }
    auto detector = quevra::media::LocalFaceDetector::create();
    if (!detector) {
        std::fprintf(stderr, "%s\n", detector.error().c_str());
        return 1;
    }
    const quevra::test::TempFolder tmp("bench-detect");
    const fs::path& dir = tmp.path();

    // The fixture photograph is 512 pixels with a face about a fifth as wide:
    // on a 1080-pixel frame at 400 the face is some 80 pixels high.
    const std::vector<Case> cases = {
        {"picture alone        ", [](const cv::Mat& f, const cv::Mat&) { return f.clone(); }},
        {"scene, photo 400 px  ",
         [](const cv::Mat& f, const cv::Mat&) { return scene_with({f}, 400); }},
        {"scene, photo 700 px  ",
         [](const cv::Mat& f, const cv::Mat&) { return scene_with({f}, 700); }},
        {"scene, photo 1000 px ",
         [](const cv::Mat& f, const cv::Mat&) { return scene_with({f}, 1000); }},
        {"dim scene            ",
         [](const cv::Mat& f, const cv::Mat&) { return lit(scene_with({f}, 700), 0.45, 0); }},
        {"floodlit scene       ",
         [](const cv::Mat& f, const cv::Mat&) { return lit(scene_with({f}, 700), 0.6, 100); }},
        {"two people, 500 each ",
         [](const cv::Mat& f, const cv::Mat&) {
             return scene_with({f, f}, 500);
         }},
        {"two sizes, 700+350   ",
         [](const cv::Mat& f, const cv::Mat&) {
             cv::Mat scene = scene_with({f}, 700);
             cv::Mat small;
             cv::resize(f, small, cv::Size(), 350.0 / f.cols, 350.0 / f.cols, cv::INTER_AREA);
             small.copyTo(scene(cv::Rect(1300, 100, small.cols, small.rows)));
             return scene;
         }},
        // Turned like the face, so the frontal face decides.
        {"face and profile, 500",
         [](const cv::Mat& f, const cv::Mat& p) {
             return scene_with({f, p}, 500);
         }},
        {"profile alone        ", [](const cv::Mat&, const cv::Mat& p) { return p.clone(); },
         false},
        {"scene, profile 700 px",
         [](const cv::Mat&, const cv::Mat& p) { return scene_with({p}, 700); }, false},
    };

    int right = 0;
    int total = 0;
    int wrong_turns = 0;
    int all_cases = 0;
    double hd_ms = 0;
    int hd_runs = 0;
    for (const Case& c : cases) {
        for (int clockwise : {0, 90, 180, 270}) {
            const cv::Mat picture = c.make(turned(face, clockwise), turned(profile, clockwise));
            const std::string path = (dir / "case.jpg").string();
            cv::imwrite(path, picture);
            const int got = quevra::media::picPosition(**detector, path);
            const bool ok = got == expected_angle(clockwise);
            const bool wrong_turn = !ok && got != -1;
            ++all_cases;
            wrong_turns += wrong_turn;
            if (c.must_find) {
                right += ok;
                ++total;
            }
            std::printf("  %s turned %3d cw: %4d (want %4d%s) %s\n", c.what.c_str(), clockwise, got,
                        expected_angle(clockwise), c.must_find ? "" : " or -1",
                        wrong_turn           ? "WRONG TURN"
                        : ok || !c.must_find ? "ok"
                                             : "missed");
            if (picture.cols != 1920 || picture.rows != 1080) continue;
            // Time: every round reads the JPEG as the correction step does.
            (void)(*detector)->detect(path); // warm
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < rounds; ++i)
                (void)(*detector)->detect(path);
            hd_ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            hd_runs += rounds;
        }
    }
    std::printf("right: %d of %d\n", right, total);
    std::printf("wrong turns: %d of %d\n", wrong_turns, all_cases);
    std::printf("time per 1920x1080 picture (ms): %.1f (target < 150)\n", hd_ms / hd_runs);
    std::printf("accuracy over the fixture face turned four ways (%%): %.1f (target >= 100)\n",
                100.0 * right / total);
    return 0;
}
