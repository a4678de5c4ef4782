// When a file in a watched folder counts as settled, and that each content of
// a file is handed out once.
#include "pipeline/settleTracker.h"

#include <gtest/gtest.h>

namespace quevra::pipeline {
namespace {

using namespace std::chrono;
using Clock = SettleTracker::Clock;

const Clock::time_point t0{seconds(100)};

TEST(SettleTracker, AFileIsSettledOnlyAfterItsStateHeldForTheSettleTime) {
    SettleTracker t(seconds(3));
    // Growing every second for four seconds, then still.
    for (int s = 0; s <= 4; ++s) {
        t.seen("/w/a.mp4", {static_cast<std::uint64_t>(1000 * (s + 1)), s}, t0 + seconds(s));
        EXPECT_TRUE(t.settled(t0 + seconds(s)).empty()) << "still growing at " << s;
    }
    t.seen("/w/a.mp4", {5000, 4}, t0 + seconds(6));
    EXPECT_TRUE(t.settled(t0 + milliseconds(6999)).empty()) << "unchanged for under 3 s";
    EXPECT_EQ(t.settled(t0 + seconds(7)), std::vector<std::string>{"/w/a.mp4"});
    EXPECT_FALSE(t.again("/w/a.mp4"));
    EXPECT_EQ(t.handedOutAs("/w/a.mp4"), (storage::FileStamp{5000, 4}));
    // Handed out once per content: the same state again is nothing new...
    t.seen("/w/a.mp4", {5000, 4}, t0 + seconds(8));
    EXPECT_TRUE(t.settled(t0 + seconds(60)).empty());
    // ...another state is new content, handed out again once it has settled.
    t.seen("/w/a.mp4", {9000, 9}, t0 + seconds(61));
    EXPECT_TRUE(t.settled(t0 + seconds(63)).empty()) << "the new content has not settled";
    EXPECT_EQ(t.settled(t0 + seconds(64)), std::vector<std::string>{"/w/a.mp4"});
    EXPECT_TRUE(t.again("/w/a.mp4")) << "new content of a file handed out before";
    EXPECT_EQ(t.handedOutAs("/w/a.mp4"), (storage::FileStamp{9000, 9}));
    EXPECT_TRUE(t.known("/w/a.mp4"));
}

TEST(SettleTracker, AChangeOfTimeAloneOrAWriteRestartsTheWait) {
    SettleTracker t(seconds(2));
    t.seen("/w/b.mp3", {10, 1}, t0);
    t.seen("/w/b.mp3", {10, 2}, t0 + seconds(1)); // same size, rewritten
    EXPECT_TRUE(t.settled(t0 + milliseconds(2500)).empty());
    t.touched("/w/b.mp3", t0 + seconds(3)); // a change notification
    EXPECT_TRUE(t.settled(t0 + milliseconds(4500)).empty());
    EXPECT_EQ(t.settled(t0 + seconds(5)).size(), 1u);
}

TEST(SettleTracker, GoneFilesAreForgottenAndFirstScanFilesNeverHandedOut) {
    SettleTracker t(seconds(1));
    t.seen("/w/gone.mov", {1, 1}, t0);
    t.gone("/w/gone.mov");
    t.handedOut("/w/old.mov", {1, 1});
    t.seen("/w/old.mov", {1, 1}, t0);
    EXPECT_TRUE(t.settled(t0 + seconds(10)).empty());
    EXPECT_FALSE(t.known("/w/gone.mov"));
    EXPECT_TRUE(t.known("/w/old.mov"));
}

TEST(SettleTracker, AFileStillOpenForWritingWaitsAgain) {
    SettleTracker t(seconds(1));
    t.seen("/w/c.mp4", {5, 5}, t0);
    ASSERT_EQ(t.settled(t0 + seconds(1)).size(), 1u);
    t.stillWriting("/w/c.mp4", t0 + seconds(1));
    t.seen("/w/c.mp4", {5, 5}, t0 + milliseconds(1100));
    EXPECT_TRUE(t.settled(t0 + milliseconds(1500)).empty());
    EXPECT_EQ(t.settled(t0 + milliseconds(2200)).size(), 1u);
}

} // namespace
} // namespace quevra::pipeline
