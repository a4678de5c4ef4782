/*
 * Pins down how bytes sent become a whole percentage, and how each report of them becomes a
 * message that names the file without its folder.
 */
#include "pipeline/aliUploadResume.h"

#include <gtest/gtest.h>

namespace quevra::pipeline {
namespace {

// Rounding to the nearest number would turn 2 of 3 into 67 and 1048575 of 1048576 into 100; the
// cut gives 66 and 99, so these unfinished counts stay below 100.
TEST(UploadProgress, PercentIsTheDoubleQuotientCutTowardZero) {
    struct Case {
        std::uint64_t done, total;
        int percent;
    } cases[] = {
        {29, 100, 28}, // 0.29 * 100 is 28.999... in double precision
        {1, 3, 33},
        {2, 3, 66},
        {3, 3, 100},
        {0, 7, 0},
        {1048575, 1048576, 99},
        {(1ULL << 40) - 1, 1ULL << 40, 99},
    };
    for (const auto& c : cases) {
        auto p = progress_percent(c.done, c.total);
        ASSERT_TRUE(p) << c.done << "/" << c.total;
        EXPECT_EQ(*p, c.percent) << c.done << "/" << c.total;
    }
    // A total of zero has no quotient, so the result is empty, whatever was done.
    EXPECT_FALSE(progress_percent(0, 0));
    EXPECT_FALSE(progress_percent(5, 0));
}

TEST(UploadProgress, PosterPostsOneMessagePerReportWithTheBaseName) {
    fileStructure item;
    item.fileName = "/data/run/视频 1.mp4";
    std::vector<std::string> posted;
    const storage::ProgressCallback cb =
        progress_poster(item, [&](const std::string& m) { posted.push_back(m); });
    cb(29, 100);
    cb(29, 100); // no throttling: every report posts
    cb(100, 100);
    cb(0, 0); // an empty file reports nothing
    EXPECT_EQ(posted,
              (std::vector<std::string>{"percent,视频 1.mp4 (28%)", "percent,视频 1.mp4 (28%)",
                                        "percent,视频 1.mp4 (100%)"}));
}

} // namespace
} // namespace quevra::pipeline
