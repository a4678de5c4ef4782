#pragma once

#include <string>
#include <string_view>

namespace quevra {

// ASCII letters lowered; every other byte (UTF-8 included) left as it is.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace quevra
