// extract_random_frame: JPEG output at the max-side size, the frame really
// shown at the random time, a new time on every call; extract_frame_at: the
// picture on screen at chosen times, first and last included.
#include "media/extractFrame.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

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
                     format_args + " " + test::shell_path(video));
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

// Frame n of a numbered clip shows n in binary: eight bars across, bar b
// white when bit b of n is set. Any encoder and any scaling keep it readable.
struct NumberedClip {
    const char* name;
    int width, height;
    const char* rate;
    const char* length; // ffmpeg output options that set the length
    const char* encoding;
    const char* extension;
};

void PrintTo(const NumberedClip& c, std::ostream* os) {
    *os << c.name;
}

std::string make_numbered_clip(const TempDir& dir, const NumberedClip& c) {
    const std::string video = dir.file(std::string("numbered.") + c.extension);
    test::run_ffmpeg(std::string("-f lavfi -i 'nullsrc=s=64x36:r=") + c.rate +
                     ",format=gray,geq=lum=if(mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)\\,235\\,16),"
                     "scale=" +
                     std::to_string(c.width) + ":" + std::to_string(c.height) +
                     ":flags=neighbor' " + c.length + " " + c.encoding + " " +
                     test::shell_path(video));
    return video;
}

int frame_number(const std::string& picture) {
    const cv::Mat gray = cv::imread(picture, cv::IMREAD_GRAYSCALE);
    if (gray.empty()) return -1;
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int left = gray.cols * bit / 8;
        const cv::Rect middle(left + gray.cols / 32, gray.rows / 4, gray.cols / 16, gray.rows / 2);
        if (cv::mean(gray(middle))[0] > 128) n |= 1 << bit;
    }
    return n;
}

class CaptureTime : public testing::TestWithParam<NumberedClip> {};

// Players show these files from their first to their last picture; so must
// the capture, wherever the time falls. With B-frames a transport stream's
// decode times run ahead of its presentation times, and with a single key
// frame nothing decodes after a seek that lands past it.
TEST_P(CaptureTime, GivesThePictureOnScreenFromTheFirstToTheLast) {
    TempDir dir;
    const std::string video = make_numbered_clip(dir, GetParam());
    const std::vector<double> times = test::video_times(video);
    ASSERT_FALSE(times.empty());
    const int last = static_cast<int>(times.size()) - 1;
    auto middle_of = [&](int k) {
        return k < last ? (times[k] + times[k + 1]) / 2 : times[k] + 0.001;
    };

    struct Probe {
        const char* where;
        TimePicker pick;
        int frame;
    };
    std::vector<Probe> probes = {
        {"true start", [](double) { return 0.0; }, 0},
        {"the very end", [](double duration) { return duration; }, last},
        {"just before the end", [](double duration) { return std::nextafter(duration, 0.0); },
         last},
        {"last frame", [&](double) { return middle_of(last); }, last},
    };
    for (int k : {1, last / 2, last - 1})
        if (k > 0 && k < last)
            probes.push_back({"inside", [&, k](double) { return middle_of(k); }, k});

    for (const Probe& probe : probes) {
        const std::string picture = dir.file("frame.jpg");
        std::filesystem::remove(picture);
        testing::internal::CaptureStdout();
        const bool ok = extract_frame_at(video, picture, 1920, probe.pick);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << probe.where << ": " << log;
        EXPECT_EQ(frame_number(picture), probe.frame) << probe.where << ": " << log;
        const cv::Mat decoded = cv::imread(picture);
        EXPECT_EQ(decoded.cols, std::min(GetParam().width, 1920));
    }
}

// x264's default preset: B-frames and, in two seconds, one key frame.
#define B_FRAMES "-c:v libx264 -pix_fmt yuv420p"
INSTANTIATE_TEST_SUITE_P(
    Clips, CaptureTime,
    testing::Values(
        NumberedClip{"mts_640x480_25", 640, 480, "25", "-t 2", B_FRAMES " -f mpegts", "mts"},
        NumberedClip{"mts_1920x1080_29_97", 1920, 1080, "30000/1001", "-t 2", B_FRAMES " -f mpegts",
                     "mts"},
        NumberedClip{"mts_1280x720_50", 1280, 720, "50", "-t 2", B_FRAMES " -f mpegts", "mts"},
        NumberedClip{"mts_one_frame", 640, 480, "25", "-frames:v 1", B_FRAMES " -f mpegts", "mts"},
        NumberedClip{"mts_no_b_frames_one_key_frame", 640, 480, "25", "-t 2",
                     "-c:v libx264 -preset ultrafast -g 100 -pix_fmt yuv420p -f mpegts", "mts"},
        NumberedClip{"mp4_640x480_25", 640, 480, "25", "-t 2", B_FRAMES, "mp4"},
        NumberedClip{"mp4_one_frame", 640, 480, "25", "-frames:v 1", B_FRAMES, "mp4"},
        NumberedClip{"mov_key_frame_every_second", 640, 480, "30", "-t 3", B_FRAMES " -g 30",
                     "mov"},
        NumberedClip{"avi_mpeg4", 640, 480, "25", "-t 2", "-c:v mpeg4 -q:v 4", "avi"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef B_FRAMES

// HEVC from a camera's transport stream: B-frames, open GOPs and few key
// frames. A seek lands on pictures that need references from before it; a
// decoder handed those builds grey pictures on the missing references. The
// capture must give the picture the ffmpeg program decodes from the start at
// that time, never such a picture.
struct HevcClip {
    const char* name;
    int key_interval;
};

void PrintTo(const HevcClip& c, std::ostream* os) {
    *os << c.name;
}

class HevcCapture : public testing::TestWithParam<HevcClip> {};

TEST_P(HevcCapture, GivesThePictureDecodedFromTheStart) {
    TempDir dir;
    const std::string video = dir.file("hevc.ts");
    const std::string keys = std::to_string(GetParam().key_interval);
    test::run_ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=12 -c:v libx265 -preset ultrafast "
                     "-x265-params log-level=error:bframes=3:keyint=" +
                     keys + ":min-keyint=" + keys + " -pix_fmt yuv420p -f mpegts " +
                     test::shell_path(video));
    const std::vector<double> times = test::video_times(video);
    ASSERT_EQ(times.size(), 300u);
    const int last = static_cast<int>(times.size()) - 1;

    // Spread over the clip, and on either side of the second key frame.
    std::vector<int> frames;
    for (int i = 0; i < 10; ++i)
        frames.push_back(last * (2 * i + 1) / 20);
    for (int k : {GetParam().key_interval - 1, GetParam().key_interval + 1})
        if (k > 0 && k < last) frames.push_back(k);

    for (int k : frames) {
        // Captured between frames k and k + 1; the ffmpeg program drops every
        // picture before its -ss time, so it starts between k - 1 and k.
        const double t = (times[k] + times[k + 1]) / 2;
        const double from = (times[k - 1] + times[k]) / 2;
        const std::string picture = dir.file("frame.jpg");
        const std::string expected = dir.file("expected" + std::to_string(k) + ".png");
        char seek[32];
        std::snprintf(seek, sizeof seek, "%.6f", from);
        test::run_ffmpeg("-i " + test::shell_path(video) + " -ss " + seek + " -frames:v 1 " +
                         test::shell_path(expected));

        std::filesystem::remove(picture);
        testing::internal::CaptureStdout();
        const bool ok = extract_frame_at(video, picture, 1920, [t](double) { return t; });
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << "frame " << k << ": " << log;
        // Brightness only: the JPEG halves the colour's resolution, which on
        // the test picture's saturated edges alone costs 15 dB. The right
        // picture scores about 47 dB, one built on grey stand-ins about 12.
        const cv::Mat got = cv::imread(picture, cv::IMREAD_GRAYSCALE);
        const cv::Mat want = cv::imread(expected, cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(got.size(), want.size()) << "frame " << k;
        EXPECT_GT(cv::PSNR(got, want), 35.0) << "frame " << k << ": " << log;
    }
}

INSTANTIATE_TEST_SUITE_P(TransportStreams, HevcCapture,
                         testing::Values(HevcClip{"one_key_frame_in_250", 250},
                                         HevcClip{"key_frame_every_second", 25}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quevra::media
