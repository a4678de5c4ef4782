// The pure rules behind the media operations: max side, frame-rate rounding,
// turns and the size of a re-encode.
#include "media/frame_rate.h"
#include "media/max_side.h"
#include "media/rotateVideo.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace quevra::media {

void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << "x" << s.height;
}

namespace {

TEST(MaxSide, BringsTheLongerSideDownAndTruncatesTheOther) {
    struct Case {
        Size in;
        Size out;
    };
    const Case cases[] = {
        {{640, 480}, {640, 480}},     // small: unchanged
        {{3840, 2160}, {1920, 1080}}, //
        {{4096, 2160}, {1920, 1012}}, //
        {{2704, 1520}, {1920, 1079}}, // odd, not rounded to even
        {{2148, 1074}, {1920, 959}},  // quotient first: the product falls just below 960
        {{2160, 3840}, {1080, 1920}}, // portrait
        {{1080, 1920}, {1080, 1920}}, // side equal to the limit is within it
        {{2000, 2000}, {1920, 1920}}, // square goes the portrait way
        {{1920, 1920}, {1920, 1920}}, //
        {{1921, 1920}, {1920, 1919}}, // just over the limit
    };
    for (const auto& c : cases)
        EXPECT_EQ(apply_max_side(c.in, 1920), c.out) << c.in.width << "x" << c.in.height;
}

TEST(MaxSide, FollowsTheLimitItIsGiven) {
    EXPECT_EQ(apply_max_side({3840, 2160}, 1280), (Size{1280, 720}));
    EXPECT_EQ(apply_max_side({1080, 1920}, 1280), (Size{720, 1280}));
}

TEST(FrameRate, RoundsHalfToEven) {
    struct Case {
        double fps;
        int expected;
    };
    const Case cases[] = {{29.97, 30},  {30000.0 / 1001, 30},
                          {23.976, 24}, {59.94, 60},
                          {12.5, 12},   {7.5, 8},
                          {0.5, 0},     {2.5, 2},
                          {25.0, 25},   {24.49, 24},
                          {24.51, 25}};
    for (const auto& c : cases)
        EXPECT_EQ(round_frame_rate(c.fps), c.expected) << c.fps;
}

TEST(Rotation, AnglesBecomeCounterClockwiseQuarterTurns) {
    struct Case {
        int angle;
        std::optional<int> turns;
    };
    const Case cases[] = {{0, 0},   {90, 1},   {180, 2},           {270, 3},
                          {-90, 3}, {-180, 2}, {-270, 1},          {360, 0},
                          {450, 1}, {-450, 3}, {45, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(quarter_turns(c.angle), c.turns) << c.angle;
}

TEST(Rotation, OddSidesGetFullChromaEvenSidesTheCommonFormat) {
    EXPECT_STREQ(output_pixel_format({1920, 1080}), "yuv420p");
    EXPECT_STREQ(output_pixel_format({1079, 1920}), "yuv444p");
    EXPECT_STREQ(output_pixel_format({1920, 959}), "yuv444p");
    EXPECT_STREQ(output_pixel_format({1919, 1079}), "yuv444p");
}

} // namespace
} // namespace quevra::media
