#include "platform/systemCounters.h"

// iphlpapi's table of interfaces needs the socket headers before it.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

namespace quevra::platform {

std::optional<NetworkTotals> read_network_totals() {
    MIB_IF_TABLE2* table = nullptr;
    if (::GetIfTable2(&table) != NO_ERROR || !table) return std::nullopt;
    NetworkTotals t;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        // A filter driver's interface repeats the counts of the adapter it
        // sits on; counting both would double the speed shown.
        if (row.InterfaceAndOperStatusFlags.FilterInterface) continue;
        t.received += row.InOctets;
        t.sent += row.OutOctets;
    }
    ::FreeMibTable(table);
    return t;
}

std::optional<CpuTimes> read_cpu_times() {
    FILETIME idle{}, kernel{}, user{};
    if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    const auto ticks = [](const FILETIME& f) {
        return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    // Kernel time includes the idle time.
    return CpuTimes{ticks(idle), ticks(kernel) + ticks(user)};
}

} // namespace quevra::platform
