#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quevra {

// The pieces of an address as written (RFC 3986), nothing decoded; the one
// reader of addresses, for callback addresses and the storage endpoint alike.
struct UrlParts {
    std::string scheme;              // lower case; empty when there is none
    bool hasAuthority = false;       // "//" began the rest
    bool hasUserInfo = false;        // "user@" before the host (dropped)
    std::string host;                // lower case, no brackets
    bool badBrackets = false;        // "[" never closed, or something but ":" after "]"
    std::optional<std::string> port; // the text after the host's ":", when there is one
    std::string path;                // up to the query
    bool hasQueryOrFragment = false;
};
UrlParts split_url(std::string_view url);

struct ParsedUrl {
    std::optional<std::string> host; // lowercased, no user info, port or brackets
    std::string path;                // not decoded; empty when the address has none
};

// Host name and path of an absolute address. Scheme, port, query, fragment and
// ";" parameters of the last path segment are dropped.
ParsedUrl parse_url(const std::string& urlString);

// The host as an address writes it: an IPv6 literal in brackets.
std::string bracket_ipv6(const std::string& host);

// Percent-encoding (RFC 3986) of the bytes of a text: the unreserved
// A-Z a-z 0-9 - _ . ~ and the bytes of `keep` stay, a blank becomes "+" under
// `space_as_plus` (form encoding), every other byte becomes %XX (upper case).
struct PercentStyle {
    std::string_view keep = {};
    bool space_as_plus = false;
};
std::string percent_encode(std::string_view bytes, PercentStyle style = {});

} // namespace quevra
