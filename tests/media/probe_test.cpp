// get_width_height, get_duration_fps and measure_video (both from one
// opening) on generated clips of every container the uploader accepts.
#include "media/getDurationFps.h"
#include "media/getWidthHeight.h"
#include "media/measureVideo.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace quevra::media {
namespace {

using test::Clip;
using test::TempDir;

struct ProbeCase {
    const char* name;
    Clip clip;
    int fps;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, MeasuresSizeFrameRateAndUnroundedDuration) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    const std::string file = make_clip(dir, std::string(c.name) + "." + c.clip.extension, c.clip);

    EXPECT_EQ(get_width_height(file), (Size{c.clip.width, c.clip.height}));

    const DurationFps measured = get_duration_fps(file);
    EXPECT_EQ(measured.fps, c.fps);
    // Exactly what FFmpeg reports (ffprobe prints microseconds), never rounded.
    EXPECT_NEAR(measured.duration, test::ffprobe_duration(file), 1e-6);
    EXPECT_NE(measured.duration, std::round(measured.duration));

    const VideoMeasures once = measure_video(file);
    EXPECT_EQ(once.size, (Size{c.clip.width, c.clip.height}));
    EXPECT_EQ(once.duration_fps, measured);
}

// Durations are chosen off whole seconds so that rounding would show.
INSTANTIATE_TEST_SUITE_P(
    Clips, Probe,
    testing::Values(
        ProbeCase{"vga_mp4_audio", {640, 480, "10", 0.7, true, "mp4"}, 10},
        ProbeCase{"hd_2997_mp4", {1920, 1080, "30000/1001", 0.7, false, "mp4"}, 30},
        ProbeCase{"portrait_mov_audio", {1080, 1920, "25", 0.36, true, "mov"}, 25},
        ProbeCase{"uhd_mts_audio", {3840, 2160, "10", 0.3, true, "mts"}, 10},
        ProbeCase{"gopro_avi_12_5", {2704, 1520, "25/2", 0.56, true, "avi"}, 12},
        ProbeCase{"square_7_5", {2000, 2000, "15/2", 0.4, false, "mp4"}, 8},
        ProbeCase{"wide_23_976_mov", {2148, 1074, "24000/1001", 0.3, false, "mov"}, 24},
        ProbeCase{"hd_59_94", {1280, 720, "60000/1001", 0.3, false, "mp4"}, 60},
        // No size in a transport stream's header: it comes from the
        // first sequence header, 1080 cropped from 1088 coded lines.
        ProbeCase{"hd_mts_b_frames", {1920, 1080, "25", 0.44, false, "mts", "-preset medium"}, 25},
        ProbeCase{"hevc_mts_audio",
                  {1280, 720, "50", 0.3, true, "mts", "-c:v libx265 -x265-params log-level=error"},
                  50},
        ProbeCase{
            "mpeg2_mts_audio", {720, 576, "25", 0.36, true, "mts", "-c:v mpeg2video -q:v 4"}, 25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Probe, ReportsAClipOfKnownLengthToTheFrame) {
    TempDir dir;
    // 60 frames at 29.97 fps last 2.002 s.
    const std::string file = make_clip(dir, "sixty.mp4", {320, 240, "30000/1001", 2.002});
    const DurationFps measured = get_duration_fps(file);
    EXPECT_NEAR(measured.duration, 2.002, 1e-6);
    EXPECT_EQ(measured.fps, 30);
}

// A rotation tag turns the measured size as players show the picture: a
// quarter turn swaps the sides, a half turn keeps them.
class RotationTagSize : public testing::TestWithParam<std::pair<int, Size>> {};

TEST_P(RotationTagSize, IsTheSizeAsShown) {
    const auto& [rotate, shown] = GetParam();
    TempDir dir;
    const std::string plain = make_clip(dir, "plain.mp4", {320, 240, "10", 0.3});
    const std::string tagged = dir.file("tagged.mp4");
    test::run_ffmpeg("-i " + test::shell_path(plain) + " -c copy -metadata:s:v:0 rotate=" +
                     std::to_string(rotate) + " " + test::shell_path(tagged));
    EXPECT_EQ(get_width_height(tagged), shown);
    EXPECT_EQ(measure_video(tagged).size, shown);
}

INSTANTIATE_TEST_SUITE_P(Turns, RotationTagSize,
                         testing::Values(std::pair{90, Size{240, 320}},
                                         std::pair{180, Size{320, 240}},
                                         std::pair{270, Size{240, 320}}),
                         [](const auto& info) {
                             return "rotate_" + std::to_string(info.param.first);
                         });

} // namespace
} // namespace quevra::media
