/*
 * Computes load from the growth of two cumulative readings: total up 200 with idle up 150 gives
 * 25.
 */
#include "platform/systemCounters.h"

namespace quevra::platform {

double cpu_load_percent(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return 0.0;
    const double total = static_cast<double>(after.total - before.total);
    // Unsigned subtraction would wrap if idle had fallen.
    const double idle =
        after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
    const double busy = total - idle;
    if (busy <= 0) return 0.0;
    return busy / total * 100.0;
}

} // namespace quevra::platform
