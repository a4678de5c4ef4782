#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quevra {

struct ParsedUrl {
    std::optional<std::string> host; // lowercased, no user info, port or brackets
    std::string path;                // not decoded; empty when the address has none
};

// Host name and path of an absolute address. Scheme, port, query, fragment and
// ";" parameters of the last path segment are dropped.
ParsedUrl parse_url(const std::string& urlString);

// Percent-encoding (RFC 3986) of the bytes of a text: the unreserved
// A-Z a-z 0-9 - _ . ~ and the bytes of `keep` stay, a blank becomes "+" under
// `space_as_plus` (form encoding), every other byte becomes %XX (upper case).
struct PercentStyle {
    std::string_view keep = {};
    bool space_as_plus = false;
};
std::string percent_encode(std::string_view bytes, PercentStyle style = {});

} // namespace quevra
