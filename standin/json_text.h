#pragma once
// Small helpers for writing answers as JSON text. Numbers from the data file
// are written with their original digits, so they pass through as raw text.

#include <string>
#include <string_view>

namespace quevra::standin {

// A JSON string literal, quotes included, with UTF-8 passed through.
std::string json_string(std::string_view s);

// {"status":<status>,"msg":"<msg>"}: a refusal without any of the fields a
// client reads on success.
std::string refusal(int status, std::string_view msg);

} // namespace quevra::standin
