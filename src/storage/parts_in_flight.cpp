#include "storage/parts_in_flight.h"

#include <algorithm>

namespace quevra::storage {

PartsInFlight::PartsInFlight(unsigned floor, unsigned ceiling)
    : floor_(std::max(floor, 1u)), ceiling_(std::max(ceiling, floor_)), limit_(floor_) {}

unsigned PartsInFlight::partDone(std::uint64_t bytesSent, Clock::time_point now) {
    // The first window begins with the first part stored: the connections'
    // set-up before it says nothing of the count, and would make the first
    // probe look like a gain.
    if (!measuring_) {
        measuring_ = true;
        startWindow(bytesSent, now);
        return limit_;
    }
    ++windowParts_;
    const auto elapsed = now - windowStart_;
    if (floor_ == ceiling_ || windowParts_ < 2 * limit_ || elapsed < kMinWindow) return limit_;
    const auto bytes = static_cast<double>(bytesSent - std::min(bytesSent, windowBytes_));
    judge(bytes / std::chrono::duration<double>(elapsed).count());
    startWindow(bytesSent, now);
    return limit_;
}

void PartsInFlight::startWindow(std::uint64_t bytesSent, Clock::time_point now) {
    windowStart_ = now;
    windowBytes_ = bytesSent;
    windowParts_ = 0;
}

void PartsInFlight::judge(double rate) {
    switch (mode_) {
    case Mode::Up:
        probeUp(rate);
        return;
    case Mode::Down:
        probeDown(rate);
        return;
    case Mode::Settled:
        if (++settledFor_ < kSettledWindows) return;
        firstClimb_ = false;
        mode_ = Mode::Up;
        reference_ = 0;
        probeUp(rate);
        return;
    }
}

// Each window at a higher count must beat the one before it by kGain, or the
// count steps back to it. After the first climb a failed probe goes on below
// that count.
void PartsInFlight::probeUp(double rate) {
    if (reference_ == 0 || rate >= reference_ * kGain) {
        reference_ = rate;
        if (limit_ < ceiling_) {
            ++limit_;
            return;
        }
    } else {
        --limit_;
    }
    if (firstClimb_ || limit_ <= floor_) return settle();
    mode_ = Mode::Down;
    --limit_;
}

// One part fewer is kept while the rate stays within kGain of the count the
// probe started from (not of the last step, so small losses do not add up).
void PartsInFlight::probeDown(double rate) {
    if (rate * kGain < reference_) {
        ++limit_;
        return settle();
    }
    if (limit_ > floor_) {
        --limit_;
        return;
    }
    settle();
}

void PartsInFlight::settle() {
    mode_ = Mode::Settled;
    settledFor_ = 0;
}

} // namespace quevra::storage
