#pragma once

#include <string>

namespace quevra {

// `bytes` bytes from the system's cryptographic generator, as lowercase hex.
std::string random_hex(std::size_t bytes);

} // namespace quevra
