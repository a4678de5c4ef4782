/*
 * Paces uploads by booking time: each reservation moves paidUntil_ forward by what its bytes cost
 * at the current rate, and the caller is told how long to wait. Nothing sleeps here; the mutex
 * guards the rate and the booking.
 */
#include "core/uploadRateLimiter.h"

#include <algorithm>

namespace quevra {

using namespace std::chrono;

UploadRateLimiter::UploadRateLimiter() : UploadRateLimiter([] { return steady_clock::now(); }) {}

UploadRateLimiter::UploadRateLimiter(Clock clock) : clock_(std::move(clock)) {}

void UploadRateLimiter::setRate(std::uint64_t bytesPerSecond) {
    std::lock_guard lock(mu_);
    rate_ = bytesPerSecond;
    // Waiting time booked at the old rate is dropped.
    paidUntil_ = {};
}

std::uint64_t UploadRateLimiter::rate() const {
    std::lock_guard lock(mu_);
    return rate_;
}

microseconds UploadRateLimiter::reserve(std::uint64_t bytes) {
    std::lock_guard lock(mu_);
    if (rate_ == 0) return microseconds{0};
    const auto now = clock_();
    // Time not used while idle is forgotten beyond one burst.
    paidUntil_ = std::max(paidUntil_, now - duration_cast<steady_clock::duration>(kBurst));
    const auto cost = duration_cast<steady_clock::duration>(
        duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    // The wait covers earlier bookings only: at 1000 bytes per second with paidUntil_ 2 s ahead,
    // 500 bytes wait 2 s and move it to 2.5 s.
    const auto start = paidUntil_;
    paidUntil_ += cost;
    return start <= now ? microseconds{0} : duration_cast<microseconds>(start - now);
}

} // namespace quevra
