/*
 * Turns one colon-separated command-line argument into a credential, refusing a wrong field count,
 * an empty ID or secret, or a bad expiry.
 */
#include "oss_credentials.h"

#include <charconv>

namespace quevra::standin {

std::optional<Cred> parse_cred_arg(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        // On the last field colon is npos; the count is then huge and substr stops at the end of
        // the text.
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].empty())
        return std::nullopt;
    Cred c{parts[0], parts[1], parts.size() > 2 ? parts[2] : "", std::nullopt};
    if (parts.size() == 4) {
        long long seconds = 0;
        const auto& e = parts[3];
        const auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), seconds);
        // Trailing characters refuse the argument: "60s" fails, and so does an empty fourth field.
        if (ec != std::errc() || end != e.data() + e.size()) return std::nullopt;
        c.expires = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    }
    return c;
}

} // namespace quevra::standin
