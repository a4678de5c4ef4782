// The count of parts in flight against links modelled by their throughput
// at each count: parts finish one after another at the rate the link gives
// the count in force.

#include "storage/parts_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using quevra::storage::PartsInFlight;
using Clock = PartsInFlight::Clock;
constexpr std::uint64_t kPart = 1 << 20;
constexpr double kMB = 1e6;

using Link = std::function<double(unsigned inFlight)>; // bytes per second

struct Upload {
    PartsInFlight count;
    Clock::time_point now;
    std::uint64_t sent = 0;
    unsigned highest;
    std::map<unsigned, int> partsAt; // of the last send()

    Upload(unsigned floor, unsigned ceiling) : count(floor, ceiling), highest(count.limit()) {}

    void send(int parts, const Link& link) {
        partsAt.clear();
        for (int i = 0; i < parts; ++i) {
            ++partsAt[count.limit()];
            now += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(kPart / link(count.limit())));
            sent += kPart;
            highest = std::max(highest, count.partDone(sent, now));
        }
    }

    // The count most parts of the last send() went out at: the settled one,
    // the probes around it taking a window now and then.
    unsigned mostUsed() const {
        return std::max_element(partsAt.begin(), partsAt.end(),
                                [](auto& a, auto& b) { return a.second < b.second; })
            ->first;
    }
};

TEST(PartsInFlight, SettlesWhereMorePartsStopRaisingTheThroughput) {
    const struct {
        const char* link;
        unsigned floor, ceiling;
        Link rate;
        unsigned settled;
    } cases[] = {
        // Idle between parts on a long round trip: each part adds 20 MB/s up
        // to the link's 100.
        {"long round trip", 2, 16, [](unsigned n) { return std::min(100.0, 20.0 * n) * kMB; }, 5},
        {"full at the floor (or a rate limit)", 2, 16, [](unsigned) { return 50 * kMB; }, 2},
        {"worse with more (a congested uplink)", 2, 16,
         [](unsigned n) { return (n <= 3 ? 30.0 * n : 90.0 - 10.0 * (n - 3)) * kMB; }, 3},
        {"would grow without end", 2, 8, [](unsigned n) { return 10.0 * n * kMB; }, 8},
        {"no room above the floor", 4, 4, [](unsigned n) { return 10.0 * n * kMB; }, 4},
        {"a floor of 0 is 1", 0, 16, [](unsigned n) { return std::min(30.0, 10.0 * n) * kMB; }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Upload u(c.floor, c.ceiling);
        u.send(400, c.rate);
        // Between probes the count is the settled one; a probe is one above.
        EXPECT_LE(u.highest, std::min(c.settled + 1, c.ceiling));
        u.send(PartsInFlight::kSettledWindows, c.rate); // not long enough to leave a probe
        const unsigned now = u.count.limit();
        EXPECT_TRUE(now == c.settled || now == std::min(c.settled + 1, c.ceiling)) << "at " << now;
    }
}

// A shared link's throughput wobbles: a few percent up or down from one
// window to the next must not pass for a gain.
TEST(PartsInFlight, NoiseDoesNotRaiseTheCount) {
    Upload u(2, 16);
    int part = 0;
    // About one window at 49 MB/s, the next at 51.
    u.send(2000, [&](unsigned) { return ((++part / 20) % 2 ? 51.0 : 49.0) * kMB; });
    EXPECT_LE(u.highest, 3u);
}

// The link improves later (another upload on it ended, a rate limit was
// lifted): the settled count is probed again and follows.
TEST(PartsInFlight, FollowsALinkThatGetsFasterAndStepsBackWhenItSlows) {
    Upload u(2, 16);
    u.send(300, [](unsigned) { return 40 * kMB; });
    EXPECT_EQ(u.mostUsed(), 2u);
    u.send(1000, [](unsigned n) { return std::min(120.0, 20.0 * n) * kMB; });
    EXPECT_EQ(u.mostUsed(), 6u);
    // Full at two again: the next probes find fewer parts lose nothing.
    u.send(1000, [](unsigned) { return 40 * kMB; });
    EXPECT_EQ(u.mostUsed(), 2u);
}

} // namespace
