/*
 * Sorts the entries of a run's folder into media files and other names, either by walking the
 * folder or from a given list of paths. Both routes judge by the name's last four characters and
 * by the skip marker, but only the walk asks the file system whether an entry is a regular file. A
 * listing that fails midway is returned as an error, not as a shorter list.
 */
#include "core/runFolder.h"

#include "base/text.h"
#include "platform/paths.h"

#include <filesystem>

namespace quevra {

namespace fs = std::filesystem;

namespace {

// An entry whose path holds this marker is never taken as media.
constexpr const char* kSkipLiteral = "mpy_wvf_sn";

Error cannot_list(const std::string& folder, const std::error_code& ec) {
    return make_error("cannot list " + folder + ": " + ec.message());
}

} // namespace

std::optional<std::string> media_extension(const std::string& name) {
    // Without this check size() - 4 would wrap around for short names. Exactly four characters
    // pass, so ".mp4" alone gives "mp4".
    if (name.size() < 4) return std::nullopt;
    const std::string tail = ascii_lower(std::string_view(name).substr(name.size() - 4));
    for (const char* ext : {".mov", ".mp4", ".mts", ".avi", ".mp3"})
        if (tail == ext) return tail.substr(1);
    return std::nullopt;
}

std::vector<std::string> FolderListing::mediaPaths() const {
    std::vector<std::string> out;
    for (const auto& m : media)
        out.push_back(m.path);
    return out;
}

Expected<FolderListing> list_run_folder(const std::string& folder) {
    FolderListing out;
    std::error_code ec;
    fs::directory_iterator it(platform::path_from_utf8(folder), ec);
    if (ec) return cannot_list(folder, ec);
    // On an error increment(ec) turns the iterator into the end iterator, so the loop stops as if
    // done; only the check after it tells a broken listing from a full one.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = platform::utf8_of(it->path().filename());
        if (auto media = media_file(folder, name))
            out.media.push_back(std::move(*media));
        else
            out.notMedia.push_back(name);
    }
    if (ec) return cannot_list(folder, ec);
    return out;
}

std::optional<MediaFile> media_file(const std::string& folder, const std::string& name) {
    // The folder text as given, the separator, the name (a folder that
    // already ends in a separator gets a second one).
    const std::string full = folder + std::string(1, fs::path::preferred_separator) + name;
    // The marker is sought in the whole lowercased path, so a folder whose own path holds it
    // yields no media.
    const auto ext = media_extension(name);
    // With an error_code the file test does not throw; an entry that cannot be examined counts as
    // not regular.
    std::error_code ec;
    // A folder named x.mp4 is no media file.
    if (!ext || ascii_lower(full).find(kSkipLiteral) != std::string::npos ||
        !fs::is_regular_file(platform::path_from_utf8(full), ec))
        return std::nullopt;
    return MediaFile{full, name, *ext};
}

Expected<FolderListing> list_run_files(const std::string& folder,
                                       const std::vector<std::string>& files) {
    if (files.empty()) return list_run_folder(folder);
    FolderListing out;
    for (const std::string& full : files) {
        const std::string name = platform::utf8_of(platform::path_from_utf8(full).filename());
        const auto ext = media_extension(name);
        if (!ext || ascii_lower(full).find(kSkipLiteral) != std::string::npos) {
            out.notMedia.push_back(name);
            continue;
        }
        out.media.push_back({full, name, *ext});
    }
    return out;
}

Expected<void> check_run_folder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty()) return make_error("no folder chosen");
    const fs::path path = platform::path_from_utf8(folder);
    if (!fs::exists(path, ec)) return make_error(folder + " does not exist");
    if (!fs::is_directory(path, ec)) return make_error(folder + " is not a folder");
    // A folder can exist and still refuse to be listed, so opening it is the real test. An empty
    // folder passes.
    fs::directory_iterator it(path, ec);
    if (ec) return cannot_list(folder, ec);
    return {};
}

} // namespace quevra
