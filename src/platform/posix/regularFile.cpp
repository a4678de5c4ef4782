#include "platform/regularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quevra::platform {

namespace {

OpenError open_error(int err, const std::string& file) {
    OpenError e;
    e.message = "cannot open " + file + ": " + std::strerror(err);
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        e.kind = OpenError::Kind::Missing;
        break;
    case EACCES:
    case EPERM:
        e.kind = OpenError::Kind::Denied;
        break;
    case ENXIO: // a socket, or a device without its driver
        e.kind = OpenError::Kind::NotRegular;
        break;
    default:
        e.kind = OpenError::Kind::Failed;
    }
    return e;
}

} // namespace

// O_NONBLOCK makes the open of a FIFO without a writer return at once; once
// the descriptor is known to be a regular file, reads block as usual again.
Expected<RegularFile, OpenError> RegularFile::open(const std::string& file) {
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return open_error(errno, file);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return open_error(err, file);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenError{OpenError::Kind::NotRegular, file + " is not a regular file"};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return open_error(err, file);
    }
    return RegularFile(fd, file);
}

Expected<std::size_t> RegularFile::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return make_error("cannot read " + name_ + ": " + std::strerror(errno));
    }
}

void RegularFile::close() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

} // namespace quevra::platform
