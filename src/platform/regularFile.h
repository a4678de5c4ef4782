#pragma once
// Reading a file the user named (the settings file, a media file) only when it
// is a regular file: a FIFO, a device, a socket or a folder is refused at
// once, never waited on.

#include "base/expected.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace quevra::platform {

struct OpenError {
    enum class Kind {
        Missing,    // no such file (or a folder on its way is missing)
        NotRegular, // a FIFO, a device, a socket, a folder
        Denied,     // the user may not read it
        Failed,     // any other reason
    };
    Kind kind = Kind::Failed;
    std::string message; // names the file and the reason
};

class RegularFile {
  public:
    // Opens the file at the UTF-8 path `file` for reading, following links.
    static Expected<RegularFile, OpenError> open(const std::string& file);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // Up to `size` bytes into `buffer`; 0 at the end of the file. The error
    // names the file.
    Expected<std::size_t> read(void* buffer, std::size_t size);

  private:
    RegularFile(std::intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    void close();

    std::intptr_t handle_ = -1; // the descriptor or HANDLE
    std::string name_;
};

} // namespace quevra::platform
