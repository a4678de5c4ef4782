#pragma once

#include <cstddef>
#include <string>

namespace quevra {

// Lowercase hexadecimal text of `n` bytes.
inline std::string to_hex(const unsigned char* d, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    return out;
}

} // namespace quevra
