/*
 * Answers the system-dependent questions on Linux from environment variables, file modes and
 * thread-safe C library calls. The folder lookups build on home_folder() and treat an empty
 * variable like an unset one. write_private_file is the only function with several steps: it fills
 * a temporary file beside the target, flushes it and renames it into place, removing it if a step
 * after its creation fails.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quevra::platform {

namespace fs = std::filesystem;

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void use_parent_console() {}

void use_utf8_console() {}

std::FILE* open_c_file(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

std::tm utc_time(std::time_t t) {
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    return std::nullopt;
}

std::optional<fs::path> desktop_folder() {
    if (auto home = home_folder()) return *home / "Desktop";
    return std::nullopt;
}

std::optional<fs::path> config_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg);
    if (auto home = home_folder()) return *home / ".config";
    return std::nullopt;
}

Expected<void> write_private_file(const fs::path& path, const std::string& content) {
    // In the target's own folder because rename cannot cross file systems. Process 4242 writing
    // "a.conf" uses "a.conf.tmp.4242".
    const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return make_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
    // An existing file keeps its mode under O_CREAT; force owner-only.
    ::fchmod(fd, 0600);
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken before close and unlink, which may overwrite errno.
            const std::string err = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return make_error("cannot write " + tmp.string() + ": " + err);
        }
        // A write may take only part of the data; the loop continues with the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return make_error("cannot write " + tmp.string() + ": " + err);
    }
    // Replaces an existing target in one step: readers see the old content or the new, never a
    // mixture.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return make_error("cannot rename " + tmp.string() + " to " + path.string() + ": " + err);
    }
    return {};
}

bool is_shared_with_others(const fs::path& path) {
    struct stat st {};
    // A file that cannot be examined, a missing one included, counts as not shared.
    if (::stat(path.c_str(), &st) != 0) return false;
    // Mode 0640 leaves 0040 under this mask and gives true; 0600 leaves 0 and gives false.
    return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

long process_id() {
    return static_cast<long>(::getpid());
}

std::string message_locale() {
    // The order in which the C library picks the locale of messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

unsigned logical_processors() {
    const unsigned n = std::thread::hardware_concurrency();
    // The library may return 0 when it cannot tell the number.
    return n == 0 ? 1 : n;
}

} // namespace quevra::platform
