/*
 * Holds a lock file by an exclusive lock on its first byte, taken without waiting. A lock held
 * elsewhere is reported as Held and other failures as Failed; on success the FileLock carries the
 * open handle until release unlocks and closes it. The file itself stays on disk.
 */
#include "platform/fileLock.h"

#include "platform/win32/wide.h"

namespace quevra::platform {

// LockFileEx on a handle that is not inheritable: the workers do not hold it,
// and the system drops the lock when the handle closes or the process ends.
Expected<FileLock, LockError> FileLock::try_acquire(const std::string& file) {
    const std::wstring path = win32::wide(file);
    if (path.empty())
        return LockError{LockError::Kind::Failed, "the lock file name is not UTF-8: " + file};
    // Full sharing lets a second contender open the file too, so the byte lock alone decides who
    // holds it.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LockError{LockError::Kind::Failed, "cannot open the lock file " + file + ": " +
                                                      win32::error_text(::GetLastError())};
    OVERLAPPED at{};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Read before CloseHandle, which may change the last error.
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
            return LockError{LockError::Kind::Held, file + " is locked"};
        return LockError{LockError::Kind::Failed,
                         "cannot lock " + file + ": " + win32::error_text(err)};
    }
    return FileLock(reinterpret_cast<std::intptr_t>(h));
}

void FileLock::release() {
    if (handle_ == -1) return;
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // Offset 0 and length 1 must match the locked range.
    OVERLAPPED at{};
    ::UnlockFileEx(h, 0, 1, 0, &at);
    ::CloseHandle(h);
    // Makes a repeated release do nothing.
    handle_ = -1;
}

} // namespace quevra::platform
