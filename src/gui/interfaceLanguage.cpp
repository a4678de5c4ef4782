/*
 * Picks the interface language and sets wxWidgets' translations up for it. A recognised setting
 * decides, otherwise the locale does, and set_up_language() applies the result to the process.
 * That has to happen before texts are fetched, because T() looks them up at the moment of the call
 * and returns the Chinese original where it finds no translation.
 */
#include "gui/interfaceLanguage.h"

#include "base/text.h"
#include "platform/paths.h"
#include "platform/platform.h"

#include <string_view>

#include <wx/translation.h>

namespace quevra::gui {

namespace {
constexpr const char* kCatalogue = "quevra-uploader";
}

std::optional<InterfaceLanguage> language_setting(const std::string& value) {
    const std::string v = ascii_lower(value);
    // Case is ignored, so zh_CN matches; a value such as en_US is not in the lists and yields
    // nullopt.
    if (v == "zh" || v == "zh_cn" || v == "chinese") return InterfaceLanguage::Chinese;
    if (v == "en" || v == "english") return InterfaceLanguage::English;
    return std::nullopt;
}

InterfaceLanguage choose_language(const std::optional<std::string>& setting,
                                  const std::string& systemLocale) {
    // An unrecognised setting is passed over, and the locale decides.
    if (setting)
        if (auto chosen = language_setting(*setting)) return *chosen;
    // wxWidgets takes "C" for English; a machine without a chosen locale is
    // no English user's.
    const std::string locale = ascii_lower(systemLocale);
    // The language code must end after "en": en, en_GB and en.UTF-8 pass, eng does not. The size
    // check keeps locale[2] in range.
    const bool english =
        locale.starts_with("en") &&
        (locale.size() == 2 || std::string_view("_-.@").find(locale[2]) != std::string_view::npos);
    return english ? InterfaceLanguage::English : InterfaceLanguage::Chinese;
}

InterfaceLanguage choose_language(const std::optional<std::string>& setting) {
    return choose_language(setting, platform::message_locale());
}

std::unique_ptr<wxLocale> set_up_language(InterfaceLanguage language,
                                          const std::filesystem::path& catalogues) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(
        wxString::FromUTF8(platform::utf8_of(catalogues)));
    const wxLanguage lang = language == InterfaceLanguage::English ? wxLANGUAGE_ENGLISH_US
                                                                   : wxLANGUAGE_CHINESE_SIMPLIFIED;
    auto locale = std::make_unique<wxLocale>();
    // Without the system's locale (not generated) GTK keeps its English
    // texts, but our catalogue still applies.
    if (wxLocale::IsAvailable(lang)) {
        locale->Init(lang, wxLOCALE_LOAD_DEFAULT);
    } else {
        auto* translations = new wxTranslations;
        translations->SetLanguage(lang);
        wxTranslations::Set(translations);
        translations->AddStdCatalog();
    }
    // The second argument names the language of the message ids. wxWidgets takes them for English
    // by default and would then see no need to load a catalogue for English.
    if (language == InterfaceLanguage::English)
        wxTranslations::Get()->AddCatalog(kCatalogue, wxLANGUAGE_CHINESE_SIMPLIFIED);
    return locale;
}

wxString T(const char* utf8) {
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

} // namespace quevra::gui
