#include "platform/fileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quevra::platform {

// flock: the lock belongs to this open file description, which the workers
// do not share (O_CLOEXEC, and they are started by exec), and the kernel
// drops it with the last descriptor, when the process ends.
Expected<FileLock, LockError> FileLock::try_acquire(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return LockError{LockError::Kind::Failed,
                         "cannot open the lock file " + file + ": " + std::strerror(errno)};
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return LockError{LockError::Kind::Held, file + " is locked"};
        return LockError{LockError::Kind::Failed,
                         "cannot lock " + file + ": " + std::strerror(err)};
    }
    return FileLock(fd);
}

void FileLock::release() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_)); // closing the only descriptor unlocks
    handle_ = -1;
}

} // namespace quevra::platform
