#include "utils/query.h"

#include "utils/url.h"

#include <charconv>
#include <cmath>

namespace quevra {

std::string format_real(double v) {
    char buf[400];
    // Fixed notation keeps a decimal point in reach for every magnitude;
    // without a precision, to_chars gives the shortest round-trip digits.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, ec == std::errc() ? end : buf);
    if (std::isfinite(v) && out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string query_value_text(const QueryValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return format_real(std::get<double>(v));
}

std::string encode_query(const QueryFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += percent_encode(name, {.space_as_plus = true});
        out += '=';
        out += percent_encode(query_value_text(value), {.space_as_plus = true});
    }
    return out;
}

} // namespace quevra
