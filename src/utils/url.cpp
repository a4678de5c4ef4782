#include "utils/url.h"

#include <algorithm>
#include <cctype>

namespace quevra {

ParsedUrl parse_url(const std::string& urlString) {
    ParsedUrl out;
    std::string rest = urlString;

    // Query and fragment never belong to host or path.
    if (const auto qf = rest.find_first_of("?#"); qf != std::string::npos) rest.resize(qf);

    // Skip the scheme ("name:"), if the text before the first ':' is one.
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        const std::string scheme = rest.substr(0, colon);
        const bool is_scheme = !scheme.empty() &&
                               std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                               std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                                   return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                               });
        if (is_scheme) rest.erase(0, colon + 1);
    }

    std::string path;
    if (rest.rfind("//", 0) == 0) {
        const auto end = rest.find('/', 2);
        std::string authority =
            rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        path = end == std::string::npos ? std::string() : rest.substr(end);

        if (const auto at = authority.rfind('@'); at != std::string::npos)
            authority.erase(0, at + 1);
        std::string host;
        if (!authority.empty() && authority[0] == '[') {
            const auto close = authority.find(']');
            host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            host = authority.substr(0, authority.find(':'));
        }
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!host.empty()) out.host = host;
    } else {
        path = rest;
    }

    // ";params" of the last segment.
    const auto last_slash = path.rfind('/');
    if (const auto semi = path.find(';', last_slash == std::string::npos ? 0 : last_slash);
        semi != std::string::npos)
        path.resize(semi);
    out.path = path;
    return out;
}

std::string percent_encode(std::string_view bytes, PercentStyle style) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const unsigned char c : bytes) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~';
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
