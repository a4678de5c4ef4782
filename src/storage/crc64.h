#pragma once
// CRC-64/XZ (ECMA-182 polynomial, reflected, initial value and final XOR all
// ones): the checksum OSS reports in x-oss-hash-crc64ecma.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quevra::storage {

// Continues `crc` (a finished value; 0 for no data yet) over `len` bytes.
std::uint64_t crc64_update(std::uint64_t crc, const void* data, std::size_t len);

inline std::uint64_t crc64(std::string_view bytes) {
    return crc64_update(0, bytes.data(), bytes.size());
}

// CRC of A followed by B, from crc(A), crc(B) and the length of B, without
// the bytes: how a multipart object's CRC follows from its parts'.
std::uint64_t crc64_combine(std::uint64_t crcA, std::uint64_t crcB, std::uint64_t lenB);

} // namespace quevra::storage
