/*
 * Takes network and processor counters from /proc: a read function loads the whole file as text
 * and passes it to a parser that touches no file. A file that cannot be opened and text without
 * the expected numbers both end as nullopt.
 */
#include "platform/systemCounters.h"

#include <fstream>
#include <sstream>
#include <string>

namespace quevra::platform {

namespace {

std::optional<std::string> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::optional<NetworkTotals> parse_net_dev(const std::string& text) {
    // Two header lines, then "  name: rx_bytes rx_packets ... (8 fields) tx_bytes ...".
    std::istringstream in(text);
    std::string line;
    NetworkTotals t;
    bool any = false;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        // Only the headers hold a '|'. Cutting at the colon also copes with "eth0:5", where no
        // blank precedes the number.
        if (colon == std::string::npos || line.find('|') != std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t v[9] = {};
        // One interface line with fewer than nine numbers voids the whole reading, not just that
        // line.
        for (auto& x : v)
            if (!(fields >> x)) return std::nullopt;
        t.received += v[0];
        t.sent += v[8];
        any = true;
    }
    if (!any) return std::nullopt;
    return t;
}

std::optional<CpuTimes> parse_proc_stat(const std::string& text) {
    std::istringstream in(text);
    std::string label;
    if (!(in >> label) || label != "cpu") return std::nullopt;
    // user nice system idle iowait irq softirq steal (guest time is already in user)
    std::uint64_t v[8] = {};
    int n = 0;
    // Stops at the first word that is no number, so a shorter line leaves the later states out.
    for (; n < 8 && (in >> v[n]); ++n) {
    }
    if (n < 4) return std::nullopt;
    CpuTimes t;
    for (int i = 0; i < n; ++i)
        t.total += v[i];
    // Waiting for I/O counts as idle: "cpu 10 0 5 80 5" gives total 100 and idle 85.
    t.idle = v[3] + (n > 4 ? v[4] : 0);
    return t;
}

std::optional<NetworkTotals> read_network_totals() {
    auto text = slurp("/proc/net/dev");
    if (!text) return std::nullopt;
    return parse_net_dev(*text);
}

std::optional<CpuTimes> read_cpu_times() {
    auto text = slurp("/proc/stat");
    if (!text) return std::nullopt;
    return parse_proc_stat(*text);
}

} // namespace quevra::platform
