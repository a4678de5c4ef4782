// rotate_and_resize_video: output size, direction of the turn, codecs,
// timestamps and the encoder settings read back from the written file.
#include "media/getWidthHeight.h"
#include "media/rotateVideo.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quevra::media {
namespace {

using test::Clip;
using test::TempDir;

// One source clip, the angle to turn it by and the size expected once the turn and the 1920 limit
// have both been applied. The name becomes part of the gtest name, so it must be unique in the
// list and hold only letters, digits and underscores.
struct SizeCase {
    const char* name;
    Clip clip;
    int angle;
    Size out;
};

// gtest finds this by argument-dependent lookup and prints the case name where it would otherwise
// dump the struct's bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class RotateSize : public testing::TestWithParam<SizeCase> {};

TEST_P(RotateSize, WritesH264AndAacAtTheTurnedMaxSideSize) {
    const SizeCase& c = GetParam();
    TempDir dir;
    // The extension chooses the container and its usual codecs, so the list below also varies what
    // has to be decoded.
    const std::string in = make_clip(dir, std::string("in.") + c.clip.extension, c.clip);
    const std::string out = dir.file("out.mp4");

    // Two threads, a longest side of 1920 and 1000k bit rate. The assertion is fatal because
    // everything after it reads the written file.
    ASSERT_TRUE(rotate_and_resize_video(in, out, c.angle, 2, 1920, "1000k"));

    const test::MediaInfo info = test::read_media_info(out);
    const test::StreamInfo* video = info.first("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ((Size{video->width, video->height}), c.out);
    // The expected format follows from the expected size: 1080x1920 asks for yuv420p, while
    // 1079x1920 has an odd side and asks for yuv444p.
    EXPECT_EQ(video->pixel_format, output_pixel_format(c.out));
    EXPECT_EQ(get_width_height(out), c.out) << "decoded size";

    const test::StreamInfo* audio = info.first("audio");
    if (c.clip.audio) {
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->codec, "aac");
    } else {
        // A silent source must not gain an audio stream.
        EXPECT_EQ(audio, nullptr);
    }
    // At 10 frames per second a frame lasts 0.1 s, so the tolerance is half a frame for those
    // clips.
    EXPECT_NEAR(info.duration, test::read_media_info(in).duration, 0.05);
}

// Expected sizes are the truncated max-side results with the sides swapped for quarter turns. For
// 2704x1520 the short side is 1520 * 1920 / 2704 = 1079.3, cut to 1079, and 270 degrees makes it
// 1079x1920. For 2148x1074 the exact answer would be 960, but the division done first lands just
// below it and gives 959. 640x480 is within the limit, so it is only swapped.
INSTANTIATE_TEST_SUITE_P(
    Clips, RotateSize,
    testing::Values(
        SizeCase{"uhd_90", {3840, 2160, "10", 0.3, true, "mov"}, 90, {1080, 1920}},
        SizeCase{"portrait_minus_90", {1080, 1920, "10", 0.3, false, "mp4"}, -90, {1920, 1080}},
        SizeCase{"uhd_180", {3840, 2160, "10", 0.3, false, "mts"}, 180, {1920, 1080}},
        SizeCase{
            "hd_0_still_encoded", {1920, 1080, "30000/1001", 0.3, true, "mp4"}, 0, {1920, 1080}},
        SizeCase{"gopro_270_odd_width", {2704, 1520, "10", 0.3, true, "avi"}, 270, {1079, 1920}},
        SizeCase{
            "wide_minus_270_odd_width", {2148, 1074, "10", 0.3, false, "mov"}, -270, {959, 1920}},
        SizeCase{"wide_0_odd_height", {2148, 1074, "10", 0.3, true, "mts"}, 0, {1920, 959}},
        SizeCase{"square_90", {2000, 2000, "10", 0.3, false, "mp4"}, 90, {1920, 1920}},
        SizeCase{"vga_90_not_enlarged", {640, 480, "10", 0.3, true, "avi"}, 90, {480, 640}}),
    [](const auto& info) { return std::string(info.param.name); });

// A positive angle turns counter-clockwise: the white top-left quarter of the
// source must land in the quarter listed here.
TEST(RotateDirection, PositiveAnglesTurnCounterClockwise) {
    TempDir dir;
    const std::string in = make_marked_clip(dir, "marked.mp4");
    // The table below holds only for a source that is bright in the top-left quarter, so that is
    // settled first.
    ASSERT_EQ(test::brightest_quarter(in), 0);
    struct Case {
        int angle;
        int quarter;
    };
    // A quarter turn counter-clockwise carries top-left to bottom-left (2), a second to
    // bottom-right (3), a third to top-right (1). A negative angle equals the positive one 360
    // degrees above it, so -90 shares its quarter with 270.
    const Case cases[] = {{0, 0}, {90, 2}, {-270, 2}, {180, 3}, {-180, 3}, {270, 1}, {-90, 1}};
    for (const auto& c : cases) {
        const std::string out = dir.file("turned" + std::to_string(c.angle) + ".mp4");
        ASSERT_TRUE(rotate_and_resize_video(in, out, c.angle, 1)) << c.angle;
        EXPECT_EQ(test::brightest_quarter(out), c.quarter) << "angle " << c.angle;
    }
}

TEST(RotateTimestamps, CarriesFrameTimesAndStartOver) {
    TempDir dir;
    // A transport stream starts at 1.4 s; the re-encode starts at zero with the
    // same spacing.
    const std::string in = make_clip(dir, "in.mts", {320, 240, "30000/1001", 0.5, true, "mts"});
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(rotate_and_resize_video(in, out, 90, 1));
    // Both lists count from their own file's first packet, so the source's start offset drops out
    // and the times can be compared directly.
    const auto before = test::video_times(in);
    const auto after = test::video_times(out);
    // Equal counts show that no frame was dropped or doubled, and keep the index below valid for
    // both lists. The 1 ms tolerance is far below the 33.4 ms between frames.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(after[i], before[i], 1e-3) << i;
}

// Reads the whole file as raw bytes. Binary mode stops Windows from translating line ends, and the
// string keeps zero bytes, so a search reaches text anywhere in the file. A file that cannot be
// opened gives an empty string.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// libx264 records its settings in the stream; the thread count and bit rate
// must be the ones the caller asked for.
TEST(RotateEncoder, AppliesThreadCountAndBitRate) {
    TempDir dir;
    const std::string in = make_clip(dir, "in.mp4", {640, 480, "10", 1.0});
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(rotate_and_resize_video(in, out, 0, 3, 1920, "700k"));
    const std::string data = file_text(out);
    // The spaces on both sides make the match exact: threads=30 or lookahead_threads=3 would not
    // pass. libx264 counts the bit rate in kbit/s, so 700k appears as 700, and abr is its average
    // bit rate mode.
    EXPECT_NE(data.find(" threads=3 "), std::string::npos);
    EXPECT_NE(data.find(" bitrate=700 "), std::string::npos);
    EXPECT_NE(data.find(" rc=abr "), std::string::npos);
}

TEST(RotateEncoder, RejectsABitRateItCannotRead) {
    TempDir dir;
    const std::string in = make_clip(dir, "in.mp4", {320, 240});
    const std::string out = dir.file("out.mp4");
    testing::internal::CaptureStdout();
    // The source clip and the angle are valid, so the bit rate text is the one thing that can make
    // this call fail.
    EXPECT_FALSE(rotate_and_resize_video(in, out, 0, 1, 1920, "fast"));
    const std::string log = testing::internal::GetCapturedStdout();
    // Exactly one line: a failure must be reported, but not by two layers in turn.
    EXPECT_EQ(test::count_lines_starting_with(log, "Error rotating video: "), 1) << log;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(RotateEncoder, RefusesAnglesOffTheQuarterTurns) {
    TempDir dir;
    const std::string in = make_clip(dir, "in.mp4", {320, 240});
    const std::string out = dir.file("out.mp4");
    testing::internal::CaptureStdout();
    // 45 is no multiple of 90, so quarter_turns has no value for it and the call has to fail with
    // a single message.
    EXPECT_FALSE(rotate_and_resize_video(in, out, 45, 1));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::count_lines_starting_with(log, "Error rotating video: "), 1) << log;
}

} // namespace
} // namespace quevra::media
