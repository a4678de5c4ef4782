#include "platform/paths.h"

namespace quevra::platform {

// Linux file names are bytes; the program's UTF-8 text is taken as it is.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8_of(const std::filesystem::path& path) {
    return path.string();
}

} // namespace quevra::platform
