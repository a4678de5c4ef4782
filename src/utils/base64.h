#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quevra {

// Standard alphabet with "=" padding. Characters outside the alphabet are
// skipped; missing or misplaced padding is a failure (nullopt).
std::optional<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

} // namespace quevra
