#pragma once
// Operating-system counters behind the status bar: bytes moved by the network
// interfaces and processor time (from /proc on Linux; GetIfTable2 and
// GetSystemTimes on Windows).

#include <cstdint>
#include <optional>
#include <string>

namespace quevra::platform {

// Bytes sent and received, summed over every interface (loopback included).
struct NetworkTotals {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};
std::optional<NetworkTotals> read_network_totals();

// Processor time summed over all logical processors, in the system's units
// (clock ticks on Linux, 100 ns on Windows).
struct CpuTimes {
    std::uint64_t idle = 0;  // idle and waiting for I/O
    std::uint64_t total = 0; // every state
};
std::optional<CpuTimes> read_cpu_times();

// Share of the time between two readings that was not idle, 0 to 100.
double cpu_load_percent(const CpuTimes& before, const CpuTimes& after);

#ifndef _WIN32
// Parsers of the two /proc files, exposed for tests.
std::optional<NetworkTotals> parse_net_dev(const std::string& text);
std::optional<CpuTimes> parse_proc_stat(const std::string& text);
#endif

} // namespace quevra::platform
