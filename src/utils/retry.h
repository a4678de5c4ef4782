#pragma once
// Repeating a request to a peer that does not answer: pauses that grow, and an
// outage that ends the waiting once it has lasted too long.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace quevra {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point steady_now() {
    return std::chrono::steady_clock::now();
}

// Pauses between tries: `first`, then doubling, never above `cap`.
class Backoff {
  public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap)
        : first_(first), cap_(std::max(cap, first)), next_(first) {}

    std::chrono::milliseconds next() {
        const auto pause = next_;
        next_ = std::min(cap_, next_ * 2);
        return pause;
    }
    void reset() { next_ = first_; }

  private:
    std::chrono::milliseconds first_, cap_, next_;
};

// One outage of a peer: from the sending of its first unanswered request to
// its next answer. It is kept across records, so once it has lasted `limit`
// the records behind are not each made to wait the whole limit again.
class Outage {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Outage(std::chrono::milliseconds limit, SteadyNow now = steady_now)
        : limit_(limit), now_(std::move(now)) {}

    TimePoint now() const { return now_(); }
    // A request sent at `sentAt` went unanswered.
    void failed(TimePoint sentAt) {
        if (!since_) since_ = sentAt;
    }
    void failed() { failed(now_()); }
    void answered() { since_.reset(); }
    // The run was paused this long: no request went out, so the time does not
    // count against an outage under way.
    void paused(std::chrono::milliseconds span) {
        if (since_) *since_ += span;
    }

    // How long a request sent now may wait for its answer: the rest of an
    // outage under way, the whole limit when none is; once the limit has
    // passed, `probe`: long enough for a peer that is back, too short to make
    // every record behind wait again.
    std::chrono::milliseconds tryLimit(std::chrono::milliseconds probe) const {
        if (exceeded()) return probe;
        return since_ ? remaining() : limit_;
    }

    std::chrono::milliseconds elapsed() const {
        if (!since_) return std::chrono::milliseconds(0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_() - *since_);
    }
    bool exceeded() const { return since_ && elapsed() >= limit_; }
    // Time left before the limit; 0 once it is reached.
    std::chrono::milliseconds remaining() const {
        return std::max(std::chrono::milliseconds(0), limit_ - elapsed());
    }
    std::chrono::milliseconds limit() const { return limit_; }

  private:
    std::chrono::milliseconds limit_;
    SteadyNow now_;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

} // namespace quevra
