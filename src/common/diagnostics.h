#pragma once
// One-line diagnostics on standard output. Never pass codes, credentials,
// tokens, keys or signing inputs here.

#include <string_view>

namespace quevra {

void diag(std::string_view line);

} // namespace quevra
