#pragma once
// The folder of a run as every part of the program sees it: which entries are
// media files (and so have a record and an outcome) and which are not.

#include "base/expected.h"

#include <optional>
#include <string>
#include <vector>

namespace quevra {

// "mov", "mp4", "mts", "avi" or "mp3" from the last four characters of the
// lowercased name; nullopt for anything else.
std::optional<std::string> media_extension(const std::string& name);

struct MediaFile {
    std::string path; // the folder text as given, the separator, the name
    std::string name;
    std::string extension; // as media_extension gives it
};

// The entries of a run's folder in listing order: the regular files with a
// media extension, and the names of everything else.
struct FolderListing {
    std::vector<MediaFile> media;
    std::vector<std::string> notMedia;

    std::vector<std::string> mediaPaths() const;
};
Expected<FolderListing> list_run_folder(const std::string& folder);

// One entry of a run's folder by name: the media file it is, by the rules of
// the listing, or nullopt (no media extension, not a regular file, gone).
std::optional<MediaFile> media_file(const std::string& folder, const std::string& name);

// A run that names its files (a retry of the ones that failed) takes exactly
// the media files of that list, without listing the folder; a file that is
// gone is a preparation worker's to report. Without names, the listing.
Expected<FolderListing> list_run_files(const std::string& folder,
                                       const std::vector<std::string>& files);

// Success when the folder can be used for a run; the error says why not
// (none chosen, missing, no folder, not listable).
Expected<void> check_run_folder(const std::string& folder);

} // namespace quevra
