// What RegularFile does alike on every system: ownership of the handle. Opening,
// reading and closing are in posix/ and win32/.
#include "platform/regularFile.h"

#include <utility>

namespace quevra::platform {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)) {
    other.handle_ = -1;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        name_ = std::move(other.name_);
        other.handle_ = -1;
    }
    return *this;
}

RegularFile::~RegularFile() {
    close();
}

} // namespace quevra::platform
