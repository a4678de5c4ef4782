#include "crc64_ecma.h"

#include <array>
#include <cstring>

namespace quevra::standin {

namespace {

constexpr std::uint64_t kReflectedPoly = 0xC96C5795D7870F42ULL; // 0x42F0E1EBA9EA3693 reversed

// Eight tables: the stand-in takes gigabyte uploads in benchmarks, so it
// works a word at a time.
struct Tables {
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    Tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint64_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (std::size_t s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Tables& tables() {
    static const Tables kTables;
    return kTables;
}

// GF(2) matrix helpers for combining, as zlib does for CRC-32.
using Matrix = std::array<std::uint64_t, 64>;

std::uint64_t times(const Matrix& m, std::uint64_t v) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; v; ++i, v >>= 1)
        if (v & 1) out ^= m[i];
    return out;
}

Matrix squared(const Matrix& m) {
    Matrix out{};
    for (std::size_t i = 0; i < 64; ++i)
        out[i] = times(m, m[i]);
    return out;
}

} // namespace

std::uint64_t crc64_ecma(std::uint64_t crc, const void* data, std::size_t n) {
    const auto& t = tables().t;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t c = ~crc;
    while (n >= 8) {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i)
            word = (word << 8) | p[i]; // little-endian load, whatever the host
        c ^= word;
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^
            t[4][(c >> 24) & 0xFF] ^ t[3][(c >> 32) & 0xFF] ^ t[2][(c >> 40) & 0xFF] ^
            t[1][(c >> 48) & 0xFF] ^ t[0][c >> 56];
        p += 8;
        n -= 8;
    }
    while (n--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint64_t crc64_ecma_combine(std::uint64_t crcA, std::uint64_t crcB, std::uint64_t lengthB) {
    if (lengthB == 0) return crcA;
    // `odd` advances a register by one zero bit; squaring doubles the step.
    Matrix odd{};
    odd[0] = kReflectedPoly;
    for (std::size_t i = 1; i < 64; ++i)
        odd[i] = std::uint64_t{1} << (i - 1);
    Matrix even = squared(odd); // two bits
    odd = squared(even);        // four bits
    // Feed lengthB zero bytes into crcA, one bit of the length at a time.
    do {
        even = squared(odd);
        if (lengthB & 1) crcA = times(even, crcA);
        lengthB >>= 1;
        if (!lengthB) break;
        odd = squared(even);
        if (lengthB & 1) crcA = times(odd, crcA);
        lengthB >>= 1;
    } while (lengthB);
    return crcA ^ crcB;
}

} // namespace quevra::standin
