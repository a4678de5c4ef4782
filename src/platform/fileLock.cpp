// What FileLock does alike on every system: ownership of the handle. Opening,
// locking and releasing are in posix/ and win32/.
#include "platform/fileLock.h"

#include <utility>

namespace quevra::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

} // namespace quevra::platform
