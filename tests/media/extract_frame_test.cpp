// extract_random_frame: JPEG output at the max-side size, the frame really
// shown at the random time, and a new time on every call.
#include "media/extractFrame.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

namespace quevra::media {
namespace {

using test::Clip;
using test::TempDir;

bool starts_as_jpeg(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    in.read(reinterpret_cast<char*>(head), 3);
    return in && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

struct SizeCase {
    int width, height;
    int out_width, out_height;
    const char* extension;
};

class ExtractSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ExtractSize, WritesJpegAtTheMaxSideSize) {
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::string video = make_clip(dir, "in.mp4", {c.width, c.height, "10", 0.3});
    const std::string picture = dir.file(std::string("frame.") + c.extension);

    ASSERT_TRUE(extract_random_frame(video, picture, 1920));
    EXPECT_TRUE(starts_as_jpeg(picture));
    const cv::Mat decoded = cv::imread(picture);
    EXPECT_EQ(decoded.cols, c.out_width);
    EXPECT_EQ(decoded.rows, c.out_height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtractSize,
                         testing::Values(SizeCase{640, 480, 640, 480, "jpg"},
                                         SizeCase{3840, 2160, 1920, 1080, "jpg"},
                                         SizeCase{2704, 1520, 1920, 1079, "png"},
                                         SizeCase{2148, 1074, 1920, 959, "bmp"},
                                         SizeCase{2000, 2000, 1920, 1920, "jpg"},
                                         SizeCase{1080, 1920, 1080, 1920, "jpeg"}));

// Frame n of a ramp clip has gray level 40 + 8n, so a picture's brightness
// tells which frame it is. One key frame only: a capture that returned the key
// frame instead of the frame at t would show. Returns the times drawn.
std::string make_ramp(const TempDir& dir, const std::string& name, const std::string& format_args) {
    const std::string video = dir.file(name);
    test::run_ffmpeg("-f lavfi -i 'nullsrc=s=64x48:r=10:d=2,format=gray,geq=lum=40+8*N' "
                     "-c:v libx264 -preset ultrafast -crf 5 -g 100 -pix_fmt yuv420p " +
                     format_args + " '" + video + "'");
    return video;
}

void expect_frames_at_reported_times(const TempDir& dir, const std::string& video, int calls,
                                     std::set<std::string>& times) {
    for (int call = 0; call < calls; ++call) {
        const std::string picture = dir.file("frame" + std::to_string(call) + ".jpg");
        testing::internal::CaptureStdout();
        const bool ok = extract_random_frame(video, picture, 1920);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << out;

        const std::string prefix = "Frame extracted successfully at time ";
        const auto at = out.find(prefix);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string rest = out.substr(at + prefix.size());
        const auto gap = rest.find(" seconds: ");
        ASSERT_NE(gap, std::string::npos) << out;
        EXPECT_EQ(rest.substr(gap + 10, picture.size()), picture);
        const std::string time_text = rest.substr(0, gap);
        times.insert(time_text);
        const double t = std::stod(time_text);
        ASSERT_GE(t, 0.0);
        ASSERT_LE(t, 2.0);

        // t is printed to 0.01 s, so either neighbour of a frame boundary may be right.
        const double gray = cv::mean(cv::imread(picture, cv::IMREAD_GRAYSCALE))[0];
        bool matches = false;
        for (double edge : {t - 0.005, t + 0.005}) {
            const int frame = std::clamp(static_cast<int>(std::floor(edge * 10)), 0, 19);
            matches = matches || std::fabs(gray - (40 + 8 * frame)) < 4.0;
        }
        EXPECT_TRUE(matches) << "t=" << t << " gray=" << gray;
    }
}

TEST(ExtractFrame, CapturesTheFrameShownAtTheReportedTime) {
    TempDir dir;
    std::set<std::string> times;
    expect_frames_at_reported_times(dir, make_ramp(dir, "ramp.mp4", ""), 6, times);
    EXPECT_GT(times.size(), 1u) << "every call should draw a new time";
}

// Camcorder MPEG-TS: the container seeks to points that are no key frame, and
// with a single key frame nothing decodes after such a point. Every capture
// must still give the frame at its time.
TEST(ExtractFrame, TransportStreamWithOneKeyFrame) {
    TempDir dir;
    std::set<std::string> times;
    expect_frames_at_reported_times(dir, make_ramp(dir, "ramp.mts", "-f mpegts"), 8, times);
}

} // namespace
} // namespace quevra::media
