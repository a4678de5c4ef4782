#pragma once
// The choices of the last run (phone number, activity, point, media type,
// folder, worker counts, orientation correction), kept in a file beside the
// settings so the next start offers them. Nothing secret is kept: no SMS code,
// no captcha, no credential.

#include "base/expected.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quevra {

struct RememberedChoices {
    std::string tel;
    std::string activity; // the id part of the activity's entry
    std::string point;    // the id part of the point's entry
    std::string videoType;
    std::string folder;
    std::optional<int> create;
    std::optional<int> up_loader;
    bool autoRotate = false;
    bool operator==(const RememberedChoices&) const = default;
};

// "window-state.conf" in the folder of the settings file.
std::filesystem::path remembered_choices_file(const std::filesystem::path& settingsFile);

// What the file holds; a missing file, an unknown name or a value that does
// not fit its field leaves that field empty.
RememberedChoices load_remembered_choices(const std::filesystem::path& file);

// Writes the file, owner-only.
Expected<void> save_remembered_choices(const std::filesystem::path& file,
                                       const RememberedChoices& choices);

} // namespace quevra
