/*
 * Formats throughput and CPU load as status text and runs the two sampling loops behind it. Both
 * loops turn a pair of cumulative readings, taken some time apart, into one figure. The network
 * loop leaves its figure in the shared RateHolder and posts a bare notification, while the CPU
 * loop sends its finished text inside the posted call.
 */
#include "monitors/statusMonitors.h"

#include "common/diagnostics.h"
#include "platform/systemCounters.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quevra::monitors {

namespace {
std::string rate_text(double kBps) {
    char buf[48];
    // From the rate that would read "1000.00 kB/s" on.
    if (kBps >= 999.995)
        std::snprintf(buf, sizeof buf, "%.2f MB/s", kBps / 1000.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f kB/s", kBps);
    return buf;
}
} // namespace

std::string throughput_text(std::pair<double, double> rate) {
    return "上传: " + rate_text(rate.first) + " / 下载: " + rate_text(rate.second);
}

std::string widest_throughput_text() {
    return throughput_text({kMostThroughput, kMostThroughput});
}

std::string cpu_text(double percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "CPU：%.1f%%", percent);
    return buf;
}

namespace {
// Steady clock, so setting the system time cannot distort a measured interval.
double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void NetworkMonitor::body() {
    double t0 = seconds_now();
    auto previous = platform::read_network_totals();
    if (!previous) {
        diag("network monitor: cannot read the interface counters");
        rate_.store(0, 0);
        return;
    }
    while (loop_) {
        if (!wait_ms(period_ms_)) return;
        const auto current = platform::read_network_totals();
        if (!current) {
            diag("network monitor: cannot read the interface counters");
            rate_.store(0, 0);
            return;
        }
        const double t1 = seconds_now();
        // The tiny floor keeps the division below defined when two readings share one clock value.
        const double dt = t1 - t0 > 0 ? t1 - t0 : 1e-9;
        // Counters that went back (an interface removed) count as no traffic.
        const auto delta = [](std::uint64_t now, std::uint64_t before) {
            return now >= before ? static_cast<double>(now - before) : 0.0;
        };
        const auto kBps = [dt](double bytes) {
            // Bytes per second over 1000: 6,000,000 bytes in 3 s give 2000 kB/s, shown as "2.00
            // MB/s".
            return std::min(bytes / dt / 1000.0, kMostThroughput);
        };
        rate_.store(kBps(delta(current->sent, previous->sent)),
                    kBps(delta(current->received, previous->received)));
        t0 = t1;
        previous = current;
        // Posted after the store, so the callback finds the new pair.
        post_(networkSpeed_);
    }
    if (aborted()) return;
    rate_.store(0, 0);
    post_(networkSpeed_);
}

void CpuMonitor::body() {
    while (loop_) {
        const auto before = platform::read_cpu_times();
        if (!wait_ms(1000)) return;
        const auto after = platform::read_cpu_times();
        // A failed reading costs one round of about a second; the loop then tries again.
        if (!before || !after) continue;
        // A sample that completes after the run ended would overwrite the
        // final "CPU：0.0%" the window shows, so it is dropped.
        if (!loop_) return;
        std::string text = cpu_text(platform::cpu_load_percent(*before, *after));
        // The call owns copies of the callback and the text, so it does not depend on this monitor
        // when it runs.
        post_([update = update_, text = std::move(text)] { update(text); });
        if (!wait_ms(1000)) return;
    }
}

} // namespace quevra::monitors
