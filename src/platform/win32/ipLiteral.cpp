#include "platform/ipLiteral.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quevra::platform {

// inet_pton only reads text; unlike the rest of Winsock it needs no
// WSAStartup.
bool is_ip_literal(const std::string& host) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace quevra::platform
