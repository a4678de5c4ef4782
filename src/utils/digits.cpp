/*
 * Walks UTF-8 text one code point at a time and maps the decimal digits of many scripts to 0 to 9.
 * The public functions share one pattern: the decoder moves their index past each good character,
 * and a negative result makes them return at once. Digits of different scripts may be mixed in one
 * text.
 */
#include "utils/digits.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace quevra {

namespace {

// Decodes one UTF-8 code point; -1 when malformed.
long next_code_point(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A failure leaves i unmoved, so a caller must stop at the first -1 or it would loop forever.
    if (len == 0 || i + len > s.size()) return -1;
    long cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return -1;
        // Full-width five, EF BC 95, goes 0xF, 0x3FC, 0xFF15, which digit_value turns into 5.
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

// Zeros of the decimal digit blocks of the scripts a number can be typed in.
constexpr long kZeros[] = {0x30,  0x660,  0x6F0,  0x7C0,  0x966,  0x9E6, 0xA66, 0xAE6,
                           0xB66, 0xBE6,  0xC66,  0xCE6,  0xD66,  0xDE6, 0xE50, 0xED0,
                           0xF20, 0x1040, 0x1090, 0x17E0, 0x1810, 0xFF10};

// Digit value of a code point, -1 when it is no digit.
int digit_value(long cp) {
    for (long z : kZeros)
        if (cp >= z && cp <= z + 9) return static_cast<int>(cp - z);
    return -1;
}

} // namespace

std::optional<std::size_t> utf8_length(const std::string& text) {
    std::size_t i = 0, n = 0;
    while (i < text.size()) {
        if (next_code_point(text, i) < 0) return std::nullopt;
        ++n;
    }
    return n;
}

std::optional<std::int64_t> decimal_value(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::int64_t v = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const int d = digit_value(next_code_point(text, i));
        if (d < 0) return std::nullopt;
        // Tested before multiplying, since signed overflow is undefined: 922337203685477580 may
        // take a 7 (giving the maximum) but not an 8.
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool valid_phone(const std::string& tel) {
    std::size_t i = 0, count = 0;
    while (i < tel.size()) {
        if (digit_value(next_code_point(tel, i)) < 0) return false;
        ++count;
    }
    // Counts characters, not bytes: eleven full-width digits take 33 bytes.
    return count == 11;
}

} // namespace quevra
