#pragma once
// How many parts of one upload go out at once. The designed count, one per
// processor, is the floor; above it the count grows while the measured
// throughput still grows with it (a long round trip leaves a link idle
// between a part's last byte and the next part's first), and steps back when
// one more part did not help. From time to time the settled count is probed
// again, one up and, when that does not help, down for as long as fewer parts
// lose nothing, so the count follows a link that changes. A rate limit keeps
// the throughput flat, so a limited upload stays at the floor.

#include <chrono>
#include <cstdint>

namespace quevra::storage {

class PartsInFlight {
  public:
    using Clock = std::chrono::steady_clock;

    // At least `floor` (and 1), at most `ceiling`; starts at the floor.
    PartsInFlight(unsigned floor, unsigned ceiling);

    unsigned limit() const { return limit_; }

    // A part was stored at `now`, and the upload has sent `bytesSent` in all
    // (of every part, those on their way included). Returns the count to keep
    // in flight from now on. The rate is taken from the bytes, not from the
    // parts, so a window of a few parts is not off by a part's worth.
    unsigned partDone(std::uint64_t bytesSent, Clock::time_point now);

    // A probe must raise the throughput by this share to be kept: less is
    // within the noise of a shared link.
    static constexpr double kGain = 1.05;
    // Windows spent at a settled count before one more part is tried again.
    static constexpr int kSettledWindows = 6;
    // A window lasts at least this long and twice the count's parts.
    static constexpr std::chrono::milliseconds kMinWindow{400};

  private:
    enum class Mode { Up, Down, Settled };

    void startWindow(std::uint64_t bytesSent, Clock::time_point now);
    void judge(double rate);
    void probeUp(double rate);
    void probeDown(double rate);
    void settle();

    unsigned floor_;
    unsigned ceiling_;
    unsigned limit_;
    Mode mode_ = Mode::Up;
    bool measuring_ = false; // since the first part was stored
    bool firstClimb_ = true; // from the floor at the start: nothing below to try
    int settledFor_ = 0;
    // Up: bytes/s at the count before the probe (0: none yet). Down: at the
    // count the probe started from, the rate fewer parts must keep.
    double reference_ = 0;
    Clock::time_point windowStart_;
    std::uint64_t windowBytes_ = 0; // bytes sent when the window began
    unsigned windowParts_ = 0;
};

} // namespace quevra::storage
