/*
 * Opens a path for reading only when it leads to a regular file on a disk, then reads it piece by
 * piece. Failures to open are sorted into kinds, so that a caller can tell a missing file from a
 * denied one or from something that is no file. The open handle is kept as an integer, with -1
 * standing for closed.
 */
#include "platform/regularFile.h"

#include "platform/win32/wide.h"

#include <algorithm>

namespace quevra::platform {

namespace {

OpenError open_error(DWORD err, const std::string& file) {
    OpenError e;
    e.message = "cannot open " + file + ": " + win32::error_text(err);
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        e.kind = OpenError::Kind::Missing;
        break;
    case ERROR_ACCESS_DENIED:
        e.kind = OpenError::Kind::Denied;
        break;
    // This error comes from a named pipe with no free instance, so the path is known to be no
    // regular file even though no handle was obtained.
    case ERROR_PIPE_BUSY:
        e.kind = OpenError::Kind::NotRegular;
        break;
    default:
        e.kind = OpenError::Kind::Failed;
    }
    return e;
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// A pipe or a device opens like a file: GetFileType and the file's attributes
// tell a regular file on a disk from the rest, before anything is read.
Expected<RegularFile, OpenError> RegularFile::open(const std::string& file) {
    const std::wstring path = win32::wide(file);
    if (path.empty())
        return OpenError{OpenError::Kind::Failed, "the file name is not UTF-8: " + file};
    const HANDLE h = ::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute query in is_folder may replace the thread's last
        // error.
        const DWORD err = ::GetLastError();
        // A folder cannot be opened without backup semantics: access denied.
        if (err == ERROR_ACCESS_DENIED && is_folder(path))
            return OpenError{OpenError::Kind::NotRegular, file + " is not a regular file"};
        return open_error(err, file);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The type is tested first, so a pipe or console is turned away without being asked for file
    // information. No RegularFile owns the handle yet, which is why this branch closes it itself.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        ::CloseHandle(h);
        return OpenError{OpenError::Kind::NotRegular, file + " is not a regular file"};
    }
    return RegularFile(reinterpret_cast<std::intptr_t>(h), file);
}

// May return less than was asked: a request for 3 GiB yields at most 1 GiB. A result of 0 for a
// nonzero size means the end of the file, so a caller wanting everything repeats the call until
// then.
Expected<std::size_t> RegularFile::read(void* buffer, std::size_t size) {
    // ReadFile takes at most a DWORD's worth at once.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr))
        return make_error("cannot read " + name_ + ": " + win32::error_text(::GetLastError()));
    return static_cast<std::size_t>(got);
}

// Can be called again without harm, since the first call leaves -1 behind.
void RegularFile::close() {
    if (handle_ == -1) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

} // namespace quevra::platform
