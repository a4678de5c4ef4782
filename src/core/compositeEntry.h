#pragma once
// A combo box entry holding a display name and a decimal id in one text:
// name, the separator "-----||", then the id.

#include <cstdint>
#include <optional>
#include <string>

namespace quevra {

inline constexpr const char* ENTRY_SEPARATOR = "-----||";

std::string compose_entry(const std::string& name, const std::string& id_text);

// The text before the last separator (the whole text when there is none).
std::string entry_name(const std::string& entry);

// The id part as written (empty without a separator).
std::string entry_id_text(const std::string& entry);

// The whole number the id part starts with ("202.50" -> 202, as the backend's
// decimal ids are read); nullopt without a separator or digits.
std::optional<std::int64_t> entry_id(const std::string& entry);

// The whole number a decimal id text starts with.
std::optional<std::int64_t> id_value(const std::string& text);

} // namespace quevra
