#pragma once
// Change notification for one folder (inotify on Linux, ReadDirectoryChangesW
// on Windows), so a watched run hears of a new file at once instead of at its
// next rescan. Where the platform offers none, open() gives nothing and the
// caller's rescans do the work alone.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quevra::platform {

class FolderEvents {
  public:
    struct Event {
        std::string name;        // entry name within the folder (text for path_from_utf8)
        bool closedAfterWriting; // a writer closed it: likely complete, still checked
                                 // (Windows never tells; its events say false)
    };

    // nullptr when the folder cannot be watched (unsupported, no resources).
    static std::unique_ptr<FolderEvents> open(const std::filesystem::path& folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Entries created, written, closed after writing or moved into the folder
    // since the last call; waits up to `timeout` for the first. `overflowed`
    // says events were lost and a rescan is due.
    std::vector<Event> wait(std::chrono::milliseconds timeout, bool& overflowed);

    struct Watch; // the system's handle on the folder

  private:
    explicit FolderEvents(std::unique_ptr<Watch> watch);
    std::unique_ptr<Watch> watch_;
};

// Whether some process holds the file open for writing; nullopt where the
// platform cannot tell (then only the file's size and time show a writer).
// On Windows, also true while a process holds it open denying others to
// read along: neither kind of file is ready to upload.
std::optional<bool> open_for_writing(const std::filesystem::path& file);

} // namespace quevra::platform
