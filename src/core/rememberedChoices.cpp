#include "core/rememberedChoices.h"

#include "platform/platform.h"
#include "utils/files.h"

#include <charconv>
#include <sstream>

namespace quevra {

namespace {

// The few choices take a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

std::optional<int> count(const std::string& text) {
    int n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || n <= 0)
        return std::nullopt;
    return n;
}

// One "name=value" line; a value that would break the line is not kept.
void put(std::string& out, const char* name, const std::string& value) {
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos) return;
    out += std::string(name) + "=" + value + "\n";
}

} // namespace

std::filesystem::path remembered_choices_file(const std::filesystem::path& settingsFile) {
    return settingsFile.parent_path() / "window-state.conf";
}

RememberedChoices load_remembered_choices(const std::filesystem::path& file) {
    RememberedChoices c;
    // Nothing remembered yet, or no file of ours there: nothing is offered.
    auto text = read_regular_file(file, kMaxStateBytes);
    if (!text) return c;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // A file saved again by a Windows editor ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (name == "tel")
            c.tel = value;
        else if (name == "activity")
            c.activity = value;
        else if (name == "point")
            c.point = value;
        else if (name == "video_type")
            c.videoType = value;
        else if (name == "folder")
            c.folder = value;
        else if (name == "create")
            c.create = count(value);
        else if (name == "up_loader")
            c.up_loader = count(value);
        else if (name == "auto_rotate")
            c.autoRotate = value == "1";
    }
    return c;
}

Expected<void> save_remembered_choices(const std::filesystem::path& file,
                                       const RememberedChoices& c) {
    std::string out = "# The choices of the last run, offered at the next start.\n";
    put(out, "tel", c.tel);
    put(out, "activity", c.activity);
    put(out, "point", c.point);
    put(out, "video_type", c.videoType);
    put(out, "folder", c.folder);
    if (c.create) put(out, "create", std::to_string(*c.create));
    if (c.up_loader) put(out, "up_loader", std::to_string(*c.up_loader));
    put(out, "auto_rotate", c.autoRotate ? "1" : "0");
    return platform::write_private_file(file, out);
}

} // namespace quevra
