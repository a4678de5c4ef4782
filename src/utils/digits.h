#pragma once
// Decimal digits as Unicode counts them (full-width ones too): what the login
// accepts in a phone number and the window in a worker count.

#include <cstdint>
#include <optional>
#include <string>

namespace quevra {

// Number of code points of UTF-8 text; nullopt when malformed.
std::optional<std::size_t> utf8_length(const std::string& text);

// The value of a text made only of decimal digits, nullopt when it is empty,
// holds anything else (a sign, a point, a blank) or exceeds int64.
std::optional<std::int64_t> decimal_value(const std::string& text);

// A phone text is 11 characters, each a Unicode digit.
bool valid_phone(const std::string& tel);

} // namespace quevra
