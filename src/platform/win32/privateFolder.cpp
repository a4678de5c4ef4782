/*
 * Makes folders for the current user alone in the temporary directory and later deletes those
 * whose maker is gone. The two halves agree through what is on disk: a name built from the prefix,
 * a hyphen and six random characters, and a mark file holding the maker's process id. Cleaning
 * needs the name, the owner and a dead process to agree before it deletes anything, so a change to
 * the name or the mark must be made on both sides.
 */
#include "platform/privateFolder.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/security.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <fstream>
#include <random>

namespace quevra::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOwnerMark = "owner.pid";

// The user's own temporary folder (%TEMP%, inside the profile).
fs::path private_base() {
    std::error_code ec;
    return fs::temp_directory_path(ec);
}

// Six letters or digits, as mkdtemp makes them.
std::wstring random_suffix() {
    static constexpr wchar_t chars[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    // The array counts its closing null: 62 characters make a size of 63, so the last index to
    // draw is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(chars) - 2);
    std::wstring out;
    for (int i = 0; i < 6; ++i)
        out += chars[pick(entropy)];
    return out;
}

} // namespace

Expected<fs::path> make_private_folder(const std::string& prefix) {
    const fs::path base = private_base();
    auto owner_only = win32::OwnerOnly::make(true);
    if (!owner_only)
        return make_error("cannot create a private folder in " + utf8_of(base) + ": " +
                          owner_only.error());
    const std::wstring head = win32::wide(prefix) + L"-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = base / (head + random_suffix());
        // The access list goes in with the creation, so the folder never exists with a wider one.
        // A name already taken fails here instead of being adopted, and another suffix is drawn.
        if (!::CreateDirectoryW(folder.c_str(), owner_only->attributes())) {
            if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return make_error("cannot create a private folder in " + utf8_of(base) + ": " +
                              win32::last_error_text());
        }
        std::ofstream(folder / kOwnerMark) << ::GetCurrentProcessId() << "\n";
        return folder;
    }
    return make_error("cannot create a private folder in " + utf8_of(base) +
                      ": every name tried is taken");
}

void remove_stale_private_folders(const std::string& prefix) {
    std::error_code ec;
    const std::wstring head = win32::wide(prefix) + L"-";
    for (const auto& entry : fs::directory_iterator(private_base(), ec)) {
        const std::wstring name = entry.path().filename().native();
        // With the prefix "run", head is "run-" and a name must have 4 + 6 = 10 characters:
        // "run-aB3dE9" passes, "run-log-aB3dE9" does not.
        if (name.rfind(head, 0) != 0 || name.size() != head.size() + 6) continue;
        // A link (junction) is not ours to follow, nor a folder another user made.
        if (!entry.is_directory(ec) || entry.is_symlink(ec) ||
            !win32::owned_by_current_user(entry.path().native()))
            continue;
        std::ifstream mark(entry.path() / kOwnerMark);
        long pid = 0;
        // A folder with no readable id stays: its maker may be between creating the folder and
        // writing the mark.
        if (!(mark >> pid) || pid <= 0 || process_alive(pid)) continue;
        // Windows does not delete a file this stream still holds open, so the mark is closed
        // before the folder goes.
        mark.close();
        fs::remove_all(entry.path(), ec);
    }
}

Expected<void> restrict_to_owner(const fs::path& folder) {
    // The folder form of the list is inheritable, so what is created inside later gets the same
    // restriction.
    auto owner_only = win32::OwnerOnly::make(true);
    if (!owner_only)
        return make_error("cannot restrict " + utf8_of(folder) +
                          " to its owner: " + owner_only.error());
    if (const DWORD rc = owner_only->apply_to(folder.native()); rc != ERROR_SUCCESS)
        return make_error("cannot restrict " + utf8_of(folder) +
                          " to its owner: " + win32::error_text(rc));
    return {};
}

} // namespace quevra::platform
