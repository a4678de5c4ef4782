/*
 * Makes private temporary folders and clears away those left by ended processes.
 * make_private_folder writes its pid into a mark file, and remove_stale_private_folders later
 * deletes a matching folder only if that pid is no longer alive. Both must use the same prefix and
 * base folder to meet.
 */
#include "platform/privateFolder.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace quevra::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOwnerMark = "owner.pid";

fs::path private_base() {
    fs::path base = fs::temp_directory_path();
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && fs::is_directory(run))
        base = run;
    return base;
}

} // namespace

Expected<fs::path> make_private_folder(const std::string& prefix) {
    const fs::path base = private_base();
    // mkdtemp replaces the six X's in place, so tmpl then holds the real folder name.
    std::string tmpl = (base / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) // mkdtemp creates the folder with mode 0700
        return make_error("cannot create a private folder in " + base.string() + ": " +
                          std::strerror(errno));
    std::ofstream(fs::path(tmpl) / kOwnerMark) << ::getpid() << "\n";
    return fs::path(tmpl);
}

void remove_stale_private_folders(const std::string& prefix) {
    std::error_code ec;
    const std::string head = prefix + "-";
    for (const auto& entry : fs::directory_iterator(private_base(), ec)) {
        const std::string name = entry.path().filename().string();
        // For prefix "run" the head "run-" has 4 characters, so only names of 10 match, such as
        // "run-a1B2c3".
        if (name.rfind(head, 0) != 0 || name.size() != head.size() + 6) continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is skipped.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        std::ifstream mark(entry.path() / kOwnerMark);
        long pid = 0;
        // Without a readable pid the folder stays, which also spares one whose mark is not written
        // yet.
        if (!(mark >> pid) || pid <= 0 || process_alive(pid)) continue;
        fs::remove_all(entry.path(), ec);
    }
}

Expected<void> restrict_to_owner(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return make_error("cannot restrict " + folder.string() + " to its owner: " + ec.message());
    return {};
}

} // namespace quevra::platform
