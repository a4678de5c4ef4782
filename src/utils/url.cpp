/*
 * Takes addresses apart and percent-encodes text. split_url cuts from the outside in: query and
 * fragment first, then the scheme, then the authority, which split_authority divides into host and
 * port; what remains is the path. parse_url builds on it and keeps just host and path. Nothing is
 * decoded, and malformed input is reported through flags or empty fields, not as an error.
 */
#include "utils/url.h"

#include "base/text.h"

#include <algorithm>

namespace quevra {

namespace {

// A letter first, then letters, digits, "+", "-" or ".". A slash is not among them, so the colon
// in "/a:b" does not end a scheme.
bool is_scheme(std::string_view s) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.empty() || !alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return alpha(c) || digit(c) || c == '+' || c == '-' || c == '.';
    });
}

void split_authority(std::string_view authority, UrlParts& out) {
    // The last "@" counts: "a@b@host" gives the host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.hasUserInfo = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // In "[::1]:80" the closing bracket is at 4, so 3 characters are taken, "::1". Without a
        // closing bracket the count is npos and the whole rest becomes the host.
        host = authority.substr(1, close == std::string_view::npos ? close : close - 1);
        const std::string_view after =
            close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
        out.badBrackets = close == std::string_view::npos || (!after.empty() && after[0] != ':');
        if (!after.empty() && after[0] == ':') out.port = std::string(after.substr(1));
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        out.port = std::string(authority.substr(colon + 1));
    }
    out.host = ascii_lower(host);
}

} // namespace

UrlParts split_url(std::string_view url) {
    UrlParts out;
    std::string_view rest = url;
    // Query and fragment never belong to host or path.
    if (const auto qf = rest.find_first_of("?#"); qf != std::string_view::npos) {
        out.hasQueryOrFragment = true;
        rest = rest.substr(0, qf);
    }
    if (const auto colon = rest.find(':');
        colon != std::string_view::npos && is_scheme(rest.substr(0, colon))) {
        out.scheme = ascii_lower(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        out.hasAuthority = true;
        // Searching from 2 skips the two leading slashes. In "//h/p" the slash is found at 3,
        // which gives the authority "h" and leaves the path "/p".
        const auto end = rest.find('/', 2);
        split_authority(rest.substr(2, end == std::string_view::npos ? end : end - 2), out);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    out.path = std::string(rest);
    return out;
}

ParsedUrl parse_url(const std::string& urlString) {
    const UrlParts parts = split_url(urlString);
    ParsedUrl out;
    if (parts.hasAuthority && !parts.host.empty()) out.host = parts.host;
    out.path = parts.path;
    // ";params" of the last segment.
    const auto last_slash = out.path.rfind('/');
    // Starting at the last slash leaves earlier segments alone: "/a;x/b;y" becomes "/a;x/b".
    if (const auto semi = out.path.find(';', last_slash == std::string::npos ? 0 : last_slash);
        semi != std::string::npos)
        out.path.resize(semi);
    return out;
}

// Expects the host without brackets, as split_url gives it; one already bracketed would get a
// second pair.
std::string bracket_ipv6(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string percent_encode(std::string_view bytes, PercentStyle style) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    // The bytes must be unsigned: shifted as a negative char, a byte above 0x7F would index before
    // kHex.
    for (const unsigned char c : bytes) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~';
        // `keep` is tested before the blank rule, so a blank listed there stays a blank even under
        // space_as_plus.
        if (unreserved || style.keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else if (c == ' ' && style.space_as_plus) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace quevra
