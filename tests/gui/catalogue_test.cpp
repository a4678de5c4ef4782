// Every Chinese text of the windows, and every word the run's summaries give
// in the window's language, has its English in the catalogue: a text added
// without one leaves the English window partly Chinese.
#include "gui_fixture.h"

#include "core/fileList.h"
#include "gui/interfaceLanguage.h"

#include <wx/translation.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace quevra::test {
namespace {

namespace fs = std::filesystem;

// The C escapes our texts use.
std::string unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

bool chinese(const std::string& s) {
    // The lead bytes of the CJK Unified Ideographs in UTF-8 (U+4E00..U+9FFF).
    for (unsigned char c : s)
        if (c >= 0xE4 && c <= 0xE9) return true;
    return false;
}

// The texts of `file` that `pattern` captures, outside comments.
std::vector<std::string> texts(const fs::path& file, const std::regex& pattern) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 2, "//") == 0) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), pattern), end; m != end; ++m)
            out.push_back(unescaped((*m)[1].str()));
    }
    return out;
}

TEST(Catalogue, EveryTextOfTheWindowsHasItsEnglish) {
    const fs::path src = fs::path(QUEVRA_SOURCE_DIR) / "src";
    std::vector<std::string> all;
    // Any Chinese string in the windows' code is shown somewhere.
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    for (const auto& entry : fs::directory_iterator(src / "gui"))
        if (entry.path().extension() == ".cpp")
            for (const std::string& t : texts(entry.path(), literal))
                if (chinese(t)) all.push_back(t);
    // The words that the list's summary and the run's notice translate.
    const std::regex word(R"re(word\(tr, "((?:[^"\\]|\\.)*)"\))re");
    for (const char* file : {"fileList.cpp", "runNotice.cpp"})
        for (const std::string& t : texts(src / "core" / file, word))
            all.push_back(t);
    for (int s = 0; s <= static_cast<int>(FileStage::Failed); ++s)
        all.push_back(FileList::stageText(static_cast<FileStage>(s)));
    ASSERT_GT(all.size(), 100u) << "the sources were not read";

    auto english = gui::set_up_language(gui::InterfaceLanguage::English, QUEVRA_LOCALE_DIR);
    std::vector<std::string> missing;
    for (const std::string& t : all)
        if (gui::T(t.c_str()) == wxString::FromUTF8(t)) missing.push_back(t);
    english.reset();
    wxTranslations::Set(nullptr);
    EXPECT_EQ(missing, std::vector<std::string>{});
}

} // namespace
} // namespace quevra::test
