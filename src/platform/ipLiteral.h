#pragma once
// Telling a numeric internet address from a host name, by the system's own
// reading of address text.

#include <string>

namespace quevra::platform {

// True for an IPv4 dotted quad ("127.0.0.1") or an IPv6 address text
// ("::1", without brackets or zone), as the system's inet_pton reads them.
bool is_ip_literal(const std::string& host);

} // namespace quevra::platform
