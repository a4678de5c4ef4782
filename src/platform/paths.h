#pragma once
// File names as text. The program holds them as UTF-8 (settings, records,
// the command line, the window, the queue messages); std::filesystem's own
// narrow conversions use the ANSI code page on Windows, which mangles every
// name outside it (Chinese names under a Western code page). Whatever turns
// such text into a path, or a path back into text, goes through these two.
// On Linux both are the plain byte-for-byte conversions.

#include <filesystem>
#include <string>
#include <string_view>

namespace quevra::platform {

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

} // namespace quevra::platform
