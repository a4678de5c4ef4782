#pragma once
// Our texts are UTF-8 everywhere below the window; these are the only places
// they cross into and out of wxString, whatever the locale.

#include <wx/string.h>

#include <string>

namespace quevra::gui {

inline wxString U(const char* utf8) {
    return wxString::FromUTF8(utf8);
}

inline wxString U(const std::string& utf8) {
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

inline std::string utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

} // namespace quevra::gui
