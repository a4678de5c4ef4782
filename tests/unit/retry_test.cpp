/*
 * Checks the two timers behind retrying without any sleeping: Backoff hands out growing pauses,
 * and Outage measures how long failures have gone on without an answer. Outage reads the time
 * through a callable, so the tests move a local variable forward and can expect exact durations.
 */
#include "utils/retry.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Retry, PausesDoubleFromOneSecondUpToTheCap) {
    Backoff b(seconds(1), seconds(60));
    std::vector<long> got;
    for (int i = 0; i < 9; ++i)
        got.push_back(static_cast<long>(b.next().count()));
    // Doubling 32000 would give 64000, so the cap of 60000 holds from the seventh pause on.
    EXPECT_EQ(got, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    b.reset();
    EXPECT_EQ(b.next(), seconds(1));
}

TEST(Retry, AnOutageRunsFromTheFirstFailureToTheNextAnswer) {
    auto now = std::chrono::steady_clock::time_point{};
    Outage o(seconds(30), [&] { return now; });
    EXPECT_FALSE(o.exceeded());
    now += seconds(100); // time without failures is no outage
    o.failed();
    now += seconds(20);
    o.failed(); // a later failure does not restart it
    EXPECT_EQ(o.elapsed(), seconds(20));
    EXPECT_EQ(o.remaining(), seconds(10));
    now += seconds(10);
    // 20 + 10 seconds reach the limit of 30 exactly, and reaching it already counts as exceeded.
    EXPECT_TRUE(o.exceeded());
    EXPECT_EQ(o.remaining(), milliseconds(0));
    o.answered();
    EXPECT_FALSE(o.exceeded());
    o.failed();
    EXPECT_EQ(o.remaining(), seconds(30)) << "a new outage gets the whole limit";
}

TEST(Retry, APauseIsLeftOutOfAnOutageUnderWayAndStartsNone) {
    auto now = std::chrono::steady_clock::time_point{};
    Outage o(seconds(30), [&] { return now; });
    o.paused(seconds(50));
    EXPECT_FALSE(o.exceeded()) << "no outage, nothing to shift";
    o.failed();
    now += seconds(20);
    now += seconds(50); // paused: nothing was sent
    // 70 seconds have passed since the failure; without the 50 paused ones 20 remain, still under
    // 30.
    o.paused(seconds(50));
    EXPECT_EQ(o.elapsed(), seconds(20));
    EXPECT_FALSE(o.exceeded());
    now += seconds(10);
    EXPECT_TRUE(o.exceeded()) << "the time before and after the pause still counts";
}

} // namespace
} // namespace quevra
