#include "storage/crc64.h"

#include <array>
#include <bit>
#include <cstring>

namespace quevra::storage {

namespace {

constexpr std::uint64_t kPolyReflected = 0xC96C5795D7870F42ULL;

// Slicing-by-8 tables: the upload checksums every byte it sends, so the CRC
// must run well above network speed.
struct Tables {
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    constexpr Tables() {
        for (std::uint64_t i = 0; i < 256; ++i) {
            std::uint64_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ kPolyReflected : c >> 1;
            t[0][i] = c;
        }
        for (std::size_t i = 0; i < 256; ++i)
            for (std::size_t s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

constexpr Tables kTables{};

std::uint64_t gf2_times(const std::uint64_t* mat, std::uint64_t vec) {
    std::uint64_t sum = 0;
    for (int i = 0; vec; ++i, vec >>= 1)
        if (vec & 1) sum ^= mat[i];
    return sum;
}

void gf2_square(std::uint64_t* square, const std::uint64_t* mat) {
    for (int n = 0; n < 64; ++n)
        square[n] = gf2_times(mat, mat[n]);
}

} // namespace

std::uint64_t crc64_update(std::uint64_t crc, const void* data, std::size_t len) {
    const auto& t = kTables.t;
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    while (len >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        v ^= crc;
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
              t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
              t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {

// zlib's crc32_combine method: append len zero bytes to a CRC by repeated
// squaring of the one-zero-bit operator.
std::uint64_t append_zeros(std::uint64_t crc, std::uint64_t len) {
    std::uint64_t even[64];
    std::uint64_t odd[64];
    odd[0] = kPolyReflected;
    std::uint64_t row = 1;
    for (int n = 1; n < 64; ++n, row <<= 1)
        odd[n] = row;
    gf2_square(even, odd); // two zero bits
    gf2_square(odd, even); // four zero bits
    do {
        gf2_square(even, odd);
        if (len & 1) crc = gf2_times(even, crc);
        len >>= 1;
        if (!len) break;
        gf2_square(odd, even);
        if (len & 1) crc = gf2_times(odd, crc);
        len >>= 1;
    } while (len);
    return crc;
}

} // namespace

std::uint64_t crc64_combine(std::uint64_t crcA, std::uint64_t crcB, std::uint64_t lenB) {
    if (lenB == 0) return crcA;
    // Appending zeros is linear, so its matrix follows from the 64 unit
    // vectors. Parts mostly share one size: once a length comes twice in a
    // row of calls its matrix is kept, and a combine costs one matrix-vector
    // product. Other lengths (the last, shorter part) are appended directly,
    // which is far cheaper than building their matrix.
    thread_local std::uint64_t cachedLen = 0;
    thread_local std::uint64_t lastLen = 0;
    thread_local std::uint64_t op[64];
    if (lenB == cachedLen) return gf2_times(op, crcA) ^ crcB;
    if (lenB != lastLen) {
        lastLen = lenB;
        return append_zeros(crcA, lenB) ^ crcB;
    }
    for (int i = 0; i < 64; ++i)
        op[i] = append_zeros(std::uint64_t{1} << i, lenB);
    cachedLen = lenB;
    return gf2_times(op, crcA) ^ crcB;
}

} // namespace quevra::storage
