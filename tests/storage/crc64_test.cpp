/*
 * Checks the CRC-64 functions against each other: the one-shot crc64 is pinned to a known value,
 * then serves as the reference for crc64_update over pieces and crc64_combine over separately
 * computed parts.
 */
#include "storage/crc64.h"

#include <gtest/gtest.h>

#include <random>

namespace quevra::storage {
namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

TEST(Crc64, CatalogueCheckValue) {
    EXPECT_EQ(crc64("123456789"), 0x995DC9BBDF1939FAULL);
    EXPECT_EQ(crc64(""), 0u);
}

TEST(Crc64, PiecewiseUpdateEqualsOneShotAtAnyAlignment) {
    // 4099 bytes leave a short last piece for each step but 1: step 13 makes 315 full pieces and
    // one of 4 bytes.
    const std::string data = random_bytes(4099, 1);
    const std::uint64_t whole = crc64(data);
    for (std::size_t step : {1u, 3u, 7u, 8u, 13u, 64u, 1000u}) {
        std::uint64_t crc = 0;
        for (std::size_t off = 0; off < data.size(); off += step)
            crc = crc64_update(crc, data.data() + off, std::min(step, data.size() - off));
        EXPECT_EQ(crc, whole) << "step " << step;
    }
}

TEST(Crc64, CombineEqualsCrcOfConcatenation) {
    const std::string data = random_bytes(300000, 2);
    const std::uint64_t whole = crc64(data);
    for (std::size_t split : {0u, 1u, 8u, 1000u, 102400u, 299999u, 300000u}) {
        const std::string a = data.substr(0, split), b = data.substr(split);
        EXPECT_EQ(crc64_combine(crc64(a), crc64(b), b.size()), whole) << "split " << split;
    }
    // Many parts, as a multipart object.
    std::uint64_t acc = 0;
    for (std::size_t off = 0; off < data.size(); off += 65536) {
        const std::string part = data.substr(off, 65536);
        acc = crc64_combine(acc, crc64(part), part.size());
    }
    EXPECT_EQ(acc, whole);
}

} // namespace
} // namespace quevra::storage
