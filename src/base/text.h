#pragma once
// Small text helpers on ASCII rules, for protocol texts, settings and typed
// numbers. UTF-8 bytes beyond ASCII are left as they are.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quevra {

// ASCII letters lowered; every other byte (UTF-8 included) left as it is.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Without ASCII white space (blank, tab, line ends, form feed, vertical tab)
// at either end.
inline std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The value of a text made of ASCII digits only (no sign, no blanks), up to
// 2^64 - 1; nullopt for anything else, the empty text included.
inline std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace quevra
