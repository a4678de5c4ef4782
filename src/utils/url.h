#pragma once

#include <optional>
#include <string>

namespace quevra {

struct ParsedUrl {
    std::optional<std::string> host; // lowercased, no user info, port or brackets
    std::string path;                // not decoded; empty when the address has none
};

// Host name and path of an absolute address. Scheme, port, query, fragment and
// ";" parameters of the last path segment are dropped.
ParsedUrl parse_url(const std::string& urlString);

} // namespace quevra
