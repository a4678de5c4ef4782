#pragma once
// An exclusive lock on a file, held by this process alone and released by the
// operating system when the process ends however it ends, so a crash never
// leaves it held. Child processes do not inherit it.

#include "base/expected.h"

#include <cstdint>
#include <string>

namespace quevra::platform {

struct LockError {
    enum class Kind {
        Held,   // another holder has it now
        Failed, // the file could not be created, opened or locked
    };
    Kind kind = Kind::Failed;
    std::string message; // names the file and, for Failed, the reason
};

class FileLock {
  public:
    // Takes the lock on the file at the UTF-8 path `file` (created when
    // missing, owner-only) without waiting.
    static Expected<FileLock, LockError> try_acquire(const std::string& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock.
    ~FileLock();

  private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release();

    std::intptr_t handle_ = -1; // the descriptor or HANDLE holding the lock
};

} // namespace quevra::platform
