#include "core/compositeEntry.h"

#include <charconv>
#include <cstring>

namespace quevra {

std::string compose_entry(const std::string& name, const std::string& id_text) {
    return name + ENTRY_SEPARATOR + id_text;
}

// The id is a number and never holds the separator; a name from the backend
// may, so the last separator is the one the window put there.
std::string entry_name(const std::string& entry) {
    return entry.substr(0, entry.rfind(ENTRY_SEPARATOR));
}

std::optional<std::int64_t> id_value(const std::string& text) {
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p == text.data()) return std::nullopt;
    return v;
}

std::string entry_id_text(const std::string& entry) {
    const auto at = entry.rfind(ENTRY_SEPARATOR);
    if (at == std::string::npos) return {};
    return entry.substr(at + std::strlen(ENTRY_SEPARATOR));
}

std::optional<std::int64_t> entry_id(const std::string& entry) {
    if (entry.rfind(ENTRY_SEPARATOR) == std::string::npos) return std::nullopt;
    return id_value(entry_id_text(entry));
}

} // namespace quevra
