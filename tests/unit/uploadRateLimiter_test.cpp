// The run's upload limit, shared by any number of senders: whatever their
// count, the bytes that go out keep to the rate.
#include "core/uploadRateLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quevra {
namespace {

using namespace std::chrono;
using TimePoint = steady_clock::time_point;

struct FakeClock {
    TimePoint now{seconds(1000)};
};

// Senders that each send `chunk` bytes, wait what the limiter says, and
// send again, for `span` of simulated time; the bytes each one sent.
std::vector<std::uint64_t> simulate(UploadRateLimiter& limiter, FakeClock& clock, int senders,
                                    std::uint64_t chunk, duration<double> span) {
    std::vector<TimePoint> next(static_cast<std::size_t>(senders), clock.now);
    std::vector<std::uint64_t> sent(static_cast<std::size_t>(senders), 0);
    const TimePoint end = clock.now + duration_cast<steady_clock::duration>(span);
    for (;;) {
        const auto it = std::min_element(next.begin(), next.end());
        if (*it >= end) break;
        clock.now = *it;
        const auto wait = limiter.reserve(chunk);
        // The bytes go out once the wait is over; what leaves after the
        // span does not count.
        const TimePoint out = clock.now + wait;
        if (out < end) sent[static_cast<std::size_t>(it - next.begin())] += chunk;
        *it = out;
    }
    return sent;
}

TEST(UploadRateLimiter, AnyNumberOfSendersTogetherKeepToTheRate) {
    constexpr std::uint64_t rate = 20'000'000; // 20 MB/s
    for (const int senders : {1, 2, 8, 32}) {
        SCOPED_TRACE(senders);
        FakeClock clock;
        UploadRateLimiter limiter([&clock] { return clock.now; });
        limiter.setRate(rate);
        const auto sent = simulate(limiter, clock, senders, 128 * 1024, seconds(10));
        std::uint64_t total = 0;
        for (auto s : sent)
            total += s;
        const double achieved = static_cast<double>(total) / 10.0;
        EXPECT_GE(achieved, rate * 0.98);
        // At most one burst above the rate over the whole span.
        EXPECT_LE(achieved, rate * 1.0 + rate * 0.1 / 10.0 + 128 * 1024);
        // Shares are even: nobody starves.
        for (auto s : sent)
            EXPECT_GE(s, total / static_cast<std::uint64_t>(senders) * 9 / 10);
    }
}

TEST(UploadRateLimiter, UnlimitedNeverWaits) {
    FakeClock clock;
    UploadRateLimiter limiter([&clock] { return clock.now; });
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(limiter.reserve(1 << 20).count(), 0);
}

TEST(UploadRateLimiter, AnIdleSpellIsMadeUpForByOneBurstOnly) {
    FakeClock clock;
    UploadRateLimiter limiter([&clock] { return clock.now; });
    limiter.setRate(1'000'000);
    EXPECT_EQ(limiter.reserve(1'000'000).count(), 0) << "the first send goes at once";
    EXPECT_EQ(limiter.reserve(1000).count(), 900'000) << "behind it, minus one burst";
    clock.now += minutes(5);
    // A tenth of a second's worth goes at once; the rest waits its turn.
    EXPECT_EQ(limiter.reserve(100'000).count(), 0);
    EXPECT_EQ(limiter.reserve(100'000).count(), 0);
    EXPECT_EQ(limiter.reserve(100'000).count(), 100'000);
}

TEST(UploadRateLimiter, ANewRateTakesOverAtOnce) {
    FakeClock clock;
    UploadRateLimiter limiter([&clock] { return clock.now; });
    limiter.setRate(1000);
    limiter.reserve(1'000'000); // a thousand seconds' worth at that rate
    limiter.setRate(0);
    EXPECT_EQ(limiter.reserve(1'000'000).count(), 0);
    limiter.setRate(1'000'000);
    EXPECT_EQ(limiter.reserve(1'000'000).count(), 0);
    EXPECT_EQ(limiter.reserve(1).count(), 900'000);
}

} // namespace
} // namespace quevra
