/*
 * Takes a request target apart in two stages. split_target cuts the text into path and raw query
 * without decoding either; percent_decode and parse_query then decode the pieces. Cutting comes
 * first so that an escaped separator stays data: %26 in a value becomes '&' only after the query
 * has been split at '&'.
 */
#include "standin/request_target.h"

namespace quevra::standin {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// prefix must be given in lower case, as only the characters of s are folded.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::optional<RequestTarget> split_target(std::string_view target) {
    RequestTarget out;
    std::string_view rest = target;
    if (starts_with_ci(rest, "http://") || starts_with_ci(rest, "https://")) {
        out.absolute_form = true;
        // Drops the scheme, then the authority: h:1/p?q after the scheme leaves /p?q.
        rest.remove_prefix(rest.find("//") + 2);
        const auto end_of_authority = rest.find_first_of("/?#");
        if (end_of_authority == std::string_view::npos) {
            rest = {};
        } else {
            rest.remove_prefix(end_of_authority);
        }
        // "http://host?q" has an empty path, which means "/".
        if (rest.empty() || rest.front() != '/') out.path = "/";
    } else if (rest.empty() || rest.front() != '/') {
        return std::nullopt;
    }
    // The fragment is cut before the '?' is looked for, so in /p#a?b the question mark does not
    // start a query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    // With no '?', q is npos and substr takes the whole rest. A target of /p? still sets
    // has_query, with an empty raw_query.
    const auto q = rest.find('?');
    out.path += std::string(rest.substr(0, q));
    if (q != std::string_view::npos) {
        out.has_query = true;
        out.raw_query = std::string(rest.substr(q + 1));
    }
    return out;
}

namespace {

std::optional<std::string> decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" is refused because 0 + 2 >= 2, while
            // "%41" passes and gives 'A'.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> form_decode(std::string_view s) {
    return decode(s, true);
}
std::optional<std::string> percent_decode(std::string_view s) {
    return decode(s, false);
}

std::optional<Fields> parse_query(std::string_view raw_query) {
    Fields fields;
    if (raw_query.empty()) return fields;
    size_t start = 0;
    // The <= lets the empty piece after a final '&' through: for "a=1&", of size 4, start becomes
    // 4 and a field with empty name and value is added. Then start is 5 and the loop ends.
    while (start <= raw_query.size()) {
        auto amp = raw_query.find('&', start);
        if (amp == std::string_view::npos) amp = raw_query.size();
        const std::string_view pair = raw_query.substr(start, amp - start);
        const auto eq = pair.find('=');
        auto name = form_decode(pair.substr(0, eq));
        auto value =
            form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
        start = amp + 1;
    }
    return fields;
}

std::vector<std::string> field_names(const Fields& fields) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const auto& f : fields)
        names.push_back(f.first);
    return names;
}

} // namespace quevra::standin
