/*
 * Converts text between the program's UTF-8 and the UTF-16 of the Windows calls, and turns a
 * system error code into readable UTF-8. Both conversions ask the system twice, first without a
 * buffer to learn the length, then to fill a string of that size.
 */
#include "platform/win32/wide.h"

#include <climits>

namespace quevra::platform::win32 {

// Invalid UTF-8 or UTF-16 comes through with U+FFFD in place of the bad units
// rather than failing: a name the user typed is shown, if not found.
std::wstring wide(std::string_view utf8) {
    // The system call takes its length as an int, so a longer text gives an empty string instead
    // of a cut-off length.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int in = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
    return out;
}

std::string utf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int in = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || !buffer) return "unknown system error";
    std::wstring_view text(buffer, n);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.remove_suffix(1);
    // The view points into the buffer the system allocated, so the text is copied out before that
    // is freed.
    std::string out = utf8(text);
    ::LocalFree(buffer);
    return out;
}

} // namespace quevra::platform::win32
