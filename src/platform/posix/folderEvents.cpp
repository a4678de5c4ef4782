/*
 * Watches one folder through a non-blocking inotify descriptor, and tests whether a file still has
 * a writer. open() sets up the descriptor and its single watch; wait() polls it, then reads until
 * the queue is empty and turns the records into a list of names. The lease test in
 * open_for_writing stands apart and shares no state with the watch.
 */
#include "platform/folderEvents.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quevra::platform {

struct FolderEvents::Watch {
    explicit Watch(int fd) : fd(fd) {}
    ~Watch() { ::close(fd); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    const int fd; // the inotify instance
};

FolderEvents::FolderEvents(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}

std::unique_ptr<FolderEvents> FolderEvents::open(const std::filesystem::path& folder) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    auto watch = std::make_unique<Watch>(fd);
    const std::uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;
    // On failure the descriptor already belongs to Watch, whose destructor closes it.
    if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) return nullptr;
    return std::unique_ptr<FolderEvents>(new FolderEvents(std::move(watch)));
}

FolderEvents::~FolderEvents() = default;

std::vector<FolderEvents::Event> FolderEvents::wait(std::chrono::milliseconds timeout,
                                                    bool& overflowed) {
    std::vector<Event> out;
    overflowed = false;
    const int fd = watch_->fd;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A timeout and an interrupted poll both give an empty list with overflowed false.
    if (ready <= 0) return out;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            if (ev.mask & IN_Q_OVERFLOW) overflowed = true;
            // The kernel pads names with NULs and the string stops at the first: "a.csv" comes
            // with len 16, so `at` moves on by 16 + 16 = 32. An overflow record has no name and
            // adds no event.
            if (ev.len > 0 && !(ev.mask & IN_ISDIR))
                out.push_back({std::string(buf + at + sizeof ev), (ev.mask & IN_CLOSE_WRITE) != 0});
            at += static_cast<ssize_t>(sizeof ev + ev.len);
        }
    }
    return out;
}

std::optional<bool> open_for_writing(const std::filesystem::path& file) {
    // A read lease cannot be taken on a file that some process has open for
    // writing. It is given back at once; a writer opening the file meanwhile
    // waits only for that, and the lease-break signal is not wanted here.
    static const bool ignored = [] {
        std::signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)ignored;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Stays empty when the lease fails for another reason, such as a file system without leases.
    std::optional<bool> answer;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        answer = false;
    } else if (errno == EAGAIN || errno == EBUSY) {
        answer = true;
    }
    ::close(fd);
    return answer;
}

} // namespace quevra::platform
