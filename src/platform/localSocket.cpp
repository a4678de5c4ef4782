#include "platform/localSocket.h"

#include <cstdint>

namespace quevra::platform {

std::string pipe_name_for(std::string_view path_utf8) {
    // FNV-1a: short, stable from release to release, and spread enough for
    // the handful of endpoints a user's runs open at once.
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : path_utf8) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "\\\\.\\pipe\\quevra-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += digits[(h >> shift) & 0xf];
    return name;
}

bool Socket::recv_exact(void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const long k = recv_some(p, n);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

} // namespace quevra::platform
