#pragma once
// Text across the Windows API: the program's UTF-8 to UTF-16 and back (every
// path and name crosses the boundary through these), and the system's own
// description of an error.

#include <windows.h>

#include <string>
#include <string_view>

namespace quevra::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// What the system says of an error, as UTF-8 text in the user's language;
// never the number itself.
std::string error_text(DWORD code);
inline std::string last_error_text() {
    return error_text(::GetLastError());
}

} // namespace quevra::platform::win32
