// Files a photographer's folder may hold that are not clean videos: each gives
// a neutral result with one diagnostic line, or a correct re-encode; never a
// crash, a hang or a handle left open. Also built for the AddressSanitizer run.
#include "media/extractFrame.h"
#include "media/getDurationFps.h"
#include "media/getWidthHeight.h"
#include "media/measureVideo.h"
#include "media/rotateVideo.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace quevra::media {
namespace {

using test::Clip;
using test::TempDir;

struct Unreadable {
    const char* name;
    std::function<std::string(const TempDir&)> make;
};

void PrintTo(const Unreadable& c, std::ostream* os) {
    *os << c.name;
}

std::string write_file(const TempDir& dir, const std::string& name, const std::string& data) {
    std::ofstream(dir.file(name), std::ios::binary) << data;
    return dir.file(name);
}

// The first `fraction` of a file; without faststart the index is at the end
// and goes with the cut.
std::string truncated(const std::string& source, double fraction) {
    const auto size = fs::file_size(source);
    fs::resize_file(source, static_cast<uintmax_t>(size * fraction));
    return source;
}

class UnreadableInput : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableInput, GivesNeutralResultsWithOneLineEachAndNoOpenHandles) {
    TempDir dir;
    const std::string file = GetParam().make(dir);
    const std::string picture = dir.file("frame.jpg");
    const std::string video = dir.file("out.mp4");

    struct Round {
        Size size;
        DurationFps duration_fps;
        bool extracted = true;
        bool rotated = true;
        std::string log;
        int handles_before = 0;
        int handles_after = 0;
    };
    // Handles are counted while the output is captured: the capture holds
    // handles of its own, and under Wine its start and end change the
    // process's count by themselves.
    auto all_four = [&] {
        Round r;
        testing::internal::CaptureStdout();
        r.handles_before = test::open_handles();
        r.size = get_width_height(file);
        r.duration_fps = get_duration_fps(file);
        r.extracted = extract_random_frame(file, picture, 1920);
        r.rotated = rotate_and_resize_video(file, video, 90, 2);
        r.handles_after = test::open_handles();
        r.log = testing::internal::GetCapturedStdout();
        return r;
    };
    // The first round may set up what a process keeps for its whole life
    // (on Windows the first failed opening leaves two unnamed semaphores);
    // from then on no call may leave a handle open.
    all_four();
    const Round r = all_four();

    EXPECT_EQ(r.size, (Size{0, 0}));
    EXPECT_EQ(r.duration_fps, (DurationFps{0, 0}));
    EXPECT_FALSE(r.extracted);
    EXPECT_FALSE(r.rotated);
    EXPECT_FALSE(fs::exists(video)) << "an incomplete re-encode is removed";
    EXPECT_EQ(test::count_lines_starting_with(r.log, "Error reading width and height: "), 1)
        << r.log;
    EXPECT_EQ(test::count_lines_starting_with(r.log, "Error reading duration and frame rate: "), 1)
        << r.log;
    EXPECT_EQ(test::count_lines_starting_with(r.log, "Error extracting frame: "), 1) << r.log;
    EXPECT_EQ(test::count_lines_starting_with(r.log, "Error rotating video: "), 1) << r.log;
    EXPECT_EQ(r.handles_after, r.handles_before);

    testing::internal::CaptureStdout();
    const int handles_before_once = test::open_handles();
    const VideoMeasures once = measure_video(file);
    const int handles_after_once = test::open_handles();
    const std::string once_log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(once.size, (Size{0, 0}));
    EXPECT_EQ(once.duration_fps, (DurationFps{0, 0}));
    EXPECT_EQ(test::count_lines_starting_with(once_log, "Error reading width and height: "), 1)
        << once_log;
    EXPECT_EQ(test::count_lines_starting_with(once_log, "Error reading duration and frame rate: "),
              1)
        << once_log;
    EXPECT_EQ(handles_after_once, handles_before_once);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableInput,
    testing::Values(
        Unreadable{"zero_byte", [](const TempDir& d) { return write_file(d, "empty.mp4", ""); }},
        Unreadable{"text_named_mov",
                   [](const TempDir& d) {
                       return write_file(d, "notes.mov", "shot list: ceremony, speeches\n");
                   }},
        Unreadable{"truncated_mp4",
                   [](const TempDir& d) {
                       return truncated(make_clip(d, "cut.mp4", {320, 240, "10", 1.0, true}), 0.5);
                   }},
        Unreadable{"audio_only",
                   [](const TempDir& d) {
                       test::run_ffmpeg("-f lavfi -i sine=d=0.5 -c:a aac " +
                                        test::shell_path(d.file("a.m4a")));
                       return d.file("a.m4a");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Measures a damaged file and exits 0 when FFmpeg's lines, which name their
// context ("[mov,mp4,... @ 0x55d0...]", on Windows without the "0x"), all
// carry the "ffmpeg: " mark.
[[noreturn]] void measure_and_check_ffmpeg_lines() {
    std::string out;
    std::string err;
    {
        TempDir dir;
        const std::string cut = truncated(make_clip(dir, "cut.mp4", {320, 240, "10", 1.0}), 0.5);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        get_width_height(cut);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
    const std::regex context(R"(\[[^\]]* @ (0x)?[0-9a-fA-F]+\])");
    int marked = 0;
    int unmarked = 0;
    std::istringstream lines(out + err);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, context)) continue;
        (line.rfind("ffmpeg: ", 0) == 0 ? marked : unmarked)++;
    }
    std::cerr << "stdout:\n" << out << "stderr:\n" << err;
    std::exit(marked > 0 && unmarked == 0 ? 0 : 1);
}

// Also the lines printed while a file is measured in a process that has not
// touched FFmpeg before.
TEST(FfmpegLog, LinesPrintedWhileMeasuringInAFreshProcessCarryThePrefix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child starts afresh
    EXPECT_EXIT(measure_and_check_ffmpeg_lines(), testing::ExitedWithCode(0), "");
}

// With the index in front, a cut file still holds its first pictures: the
// re-encode keeps what is there.
TEST(DamagedInput, TruncatedFaststartFileReencodesWhatIsLeft) {
    TempDir dir;
    const std::string in = truncated(
        make_clip(dir, "cut.mp4", {320, 240, "10", 2.0, true, "mp4", "-movflags +faststart"}), 0.5);
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(rotate_and_resize_video(in, out, 90, 2));
    const test::MediaInfo info = test::read_media_info(out);
    ASSERT_NE(info.first("video"), nullptr);
    EXPECT_EQ(info.first("video")->codec, "h264");
    EXPECT_EQ((Size{info.first("video")->width, info.first("video")->height}), (Size{240, 320}));
    EXPECT_GT(info.duration, 0.1);
    EXPECT_LT(info.duration, 2.0);
}

TEST(LargeInput, EightKFrameIsBroughtDownToTheLimit) {
    TempDir dir;
    const std::string in = make_clip(dir, "8k.mp4", {7680, 4320, "10", 0.2});
    EXPECT_EQ(get_width_height(in), (Size{7680, 4320}));

    const std::string picture = dir.file("frame.jpg");
    ASSERT_TRUE(extract_random_frame(in, picture, 1920));
    const cv::Mat decoded = cv::imread(picture);
    EXPECT_EQ(decoded.cols, 1920);
    EXPECT_EQ(decoded.rows, 1080);

    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(rotate_and_resize_video(in, out, 90, 2));
    EXPECT_EQ(get_width_height(out), (Size{1080, 1920}));
}

// Frames 0-9 every 1/30 s, then every 1/10 s: the re-encode keeps each time
// instead of evening them out, and adds no audio to a silent source.
TEST(VariableFrameRate, KeepsEveryFrameTime) {
    TempDir dir;
    const std::string in = dir.file("vfr.mp4");
    test::run_ffmpeg("-f lavfi -i testsrc2=s=320x240:r=30:d=1 "
                     "-vf 'setpts=if(lt(N\\,10)\\,N/30\\,10/30+(N-10)/10)/TB' "
                     "-fps_mode passthrough -c:v libx264 -preset ultrafast " +
                     test::shell_path(in));
    const auto before = test::video_times(in);
    ASSERT_GT(before.size(), 12u);
    ASSERT_NEAR(before[10] - before[9], 1.0 / 30, 1e-3);
    ASSERT_NEAR(before[12] - before[11], 0.1, 1e-3);

    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(rotate_and_resize_video(in, out, 180, 2));
    const auto after = test::video_times(out);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(after[i], before[i], 1e-3) << i;
    EXPECT_EQ(test::read_media_info(out).first("audio"), nullptr);
}

// A phone's rotation tag: measurement, capture and re-encode all see the
// picture upright, as players show it, and the output carries no tag to turn
// it a second time.
TEST(RotationTag, IsAppliedOnceAndNotCopied) {
    TempDir dir;
    const std::string plain = make_marked_clip(dir, "plain.mp4");
    const std::string tagged = dir.file("tagged.mp4");
    test::run_ffmpeg("-i " + test::shell_path(plain) + " -c copy -metadata:s:v:0 rotate=90 " +
                     test::shell_path(tagged));
    ASSERT_TRUE(test::read_media_info(tagged).first("video")->display_matrix);
    // How players show it: the ffmpeg program applies the tag.
    const std::string shown = dir.file("shown.png");
    test::run_ffmpeg("-i " + test::shell_path(tagged) + " -frames:v 1 " + test::shell_path(shown));
    const int upright_quarter = test::brightest_quarter(shown);

    EXPECT_EQ(get_width_height(tagged), (Size{240, 320}));

    const std::string picture = dir.file("frame.jpg");
    ASSERT_TRUE(extract_random_frame(tagged, picture, 1920));
    EXPECT_EQ(cv::imread(picture).cols, 240);
    EXPECT_EQ(test::brightest_quarter(picture), upright_quarter);

    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(rotate_and_resize_video(tagged, out, 0, 2));
    const test::MediaInfo info = test::read_media_info(out);
    EXPECT_EQ((Size{info.first("video")->width, info.first("video")->height}), (Size{240, 320}));
    EXPECT_FALSE(info.first("video")->display_matrix);
    EXPECT_EQ(test::brightest_quarter(out), upright_quarter);
}

} // namespace
} // namespace quevra::media
