#pragma once
// The object store's own CRC-64 (ECMA-182 polynomial, reflected, initial
// value and final XOR all ones: CRC-64/XZ), kept apart from the client's so
// that a slip in one cannot hide behind the same slip in the other.

#include <cstddef>
#include <cstdint>

namespace quevra::standin {

// Continues `crc` (0 for a fresh start) over `n` bytes.
std::uint64_t crc64_ecma(std::uint64_t crc, const void* data, std::size_t n);

// The CRC of A followed by B, from CRC(A), CRC(B) and the length of B.
std::uint64_t crc64_ecma_combine(std::uint64_t crcA, std::uint64_t crcB, std::uint64_t lengthB);

} // namespace quevra::standin
