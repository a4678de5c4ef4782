#include "platform/paths.h"

#include "platform/win32/wide.h"

namespace quevra::platform {

// A path's own narrow conversions use the ANSI code page; these go through
// UTF-16, the path's native text.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(win32::wide(text));
}

std::string utf8_of(const std::filesystem::path& path) {
    return win32::utf8(path.native());
}

} // namespace quevra::platform
