#pragma once
// UTF-8 paths, as the rest of the program holds them, for the wide calls.

#include <windows.h>

#include <string>

namespace quevra::platform::win32 {

// Empty when `utf8` is empty or not UTF-8.
inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), n);
    return wide;
}

inline std::string error_text(DWORD code) {
    return "error " + std::to_string(static_cast<unsigned long>(code));
}

} // namespace quevra::platform::win32
