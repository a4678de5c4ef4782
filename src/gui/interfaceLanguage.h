#pragma once
// The language of the window. Chinese is the default and its texts are the
// originals; English comes from our gettext catalogue ("quevra-uploader").
// Stock buttons and GTK's own texts follow the process locale, with
// wxWidgets' own catalogue ("wxstd").

#include <wx/intl.h>
#include <wx/string.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quevra::gui {

enum class InterfaceLanguage { Chinese, English };

// The setting `language` ("zh" or "en") when given, else the system locale
// (as in LC_ALL/LC_MESSAGES/LANG): English for an explicitly English one
// ("en", "en_GB.UTF-8", "en-US"), else Chinese, also for "C" and "POSIX".
std::optional<InterfaceLanguage> language_setting(const std::string& value);
InterfaceLanguage choose_language(const std::optional<std::string>& setting,
                                  const std::string& systemLocale);
// The same with the locale the user chose on this machine.
InterfaceLanguage choose_language(const std::optional<std::string>& setting);

// Sets the process up for the language: its locale where the system has it,
// wxWidgets' catalogue, and ours from `catalogues` (a folder holding
// <lang>/LC_MESSAGES/quevra-uploader.mo). The returned object keeps it so.
std::unique_ptr<wxLocale> set_up_language(InterfaceLanguage language,
                                          const std::filesystem::path& catalogues);

// One of our texts in the chosen language (the Chinese original by default).
wxString T(const char* utf8);

} // namespace quevra::gui
