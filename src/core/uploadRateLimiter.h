#pragma once
// The run's upload rate limit, shared by every upload worker and every part
// in flight: each send reserves its bytes before it goes out and waits until
// the run's rate allows them. A reservation, not a share per worker, so a
// single transfer gets the whole limit and many transfers split it evenly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quevra {

class UploadRateLimiter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    UploadRateLimiter();
    explicit UploadRateLimiter(Clock clock);

    // Bytes per second for the whole run; 0: unlimited.
    void setRate(std::uint64_t bytesPerSecond);
    std::uint64_t rate() const;

    // Reserves `bytes` about to be sent: how long the sender waits before it
    // sends them. Reservations queue up behind each other, so the bytes
    // reserved over any span never exceed the rate by more than one burst.
    std::chrono::microseconds reserve(std::uint64_t bytes);

    // What may go out at once after an idle spell: a tenth of a second's
    // worth, so short pauses are made up for and long ones are not.
    static constexpr std::chrono::milliseconds kBurst{100};

  private:
    Clock clock_;
    mutable std::mutex mu_;
    std::uint64_t rate_ = 0;
    // When the bytes reserved so far will have gone out at the rate.
    std::chrono::steady_clock::time_point paidUntil_{};
};

} // namespace quevra
