#pragma once
// Query strings of the backend requests: ordered (name, value) pairs, UTF-8,
// "+" for space, %XX (uppercase) for every byte but letters, digits and "_.-~".

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quevra {

using QueryValue = std::variant<std::string, std::int64_t, double>;
using QueryFields = std::vector<std::pair<std::string, QueryValue>>;

// Shortest decimal text that reads back as the same double, always with a
// decimal point ("12.0", "12.35").
std::string format_real(double v);

std::string query_value_text(const QueryValue& v);

std::string encode_query(const QueryFields& fields);

} // namespace quevra
