#include "platform/folderEvents.h"

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

#include <windows.h>

namespace quevra::platform {

namespace fs = std::filesystem;

// One read of the folder's changes is always pending, so that nothing that
// happens between two waits is missed: the system fills the buffer meanwhile.
struct FolderEvents::Watch {
    win32::Handle folder;
    win32::Handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    bool pending = false;
    // DWORD-aligned, as the records require; 64 KiB is the most a read may
    // ask for on a network share.
    alignas(DWORD) unsigned char buffer[64 * 1024];

    Watch() = default;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
        // The system writes into the buffer until the read is over.
        if (pending && ::CancelIoEx(folder.get(), &overlapped)) {
            DWORD n = 0;
            ::GetOverlappedResult(folder.get(), &overlapped, &n, TRUE);
        }
    }

    bool start_read() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.get();
        const DWORD wanted = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES;
        pending = ::ReadDirectoryChangesW(folder.get(), buffer, sizeof buffer, FALSE, wanted,
                                          nullptr, &overlapped, nullptr);
        return pending;
    }
};

FolderEvents::FolderEvents(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}

FolderEvents::~FolderEvents() = default;

std::unique_ptr<FolderEvents> FolderEvents::open(const fs::path& folder) {
    auto watch = std::make_unique<Watch>();
    // Others may still rename or delete in the folder while it is watched.
    watch->folder.reset(::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!watch->folder || !watch->done || !watch->start_read()) return nullptr;
    return std::unique_ptr<FolderEvents>(new FolderEvents(std::move(watch)));
}

std::vector<FolderEvents::Event> FolderEvents::wait(std::chrono::milliseconds timeout,
                                                    bool& overflowed) {
    std::vector<Event> out;
    overflowed = false;
    Watch& w = *watch_;
    if (!w.pending && !w.start_read()) {
        // The folder went away or cannot be read: the caller's rescans say so.
        overflowed = true;
        return out;
    }
    const DWORD ms = timeout.count() < 0 ? 0 : static_cast<DWORD>(timeout.count());
    if (::WaitForSingleObject(w.done.get(), ms) != WAIT_OBJECT_0) return out;
    DWORD n = 0;
    const bool read = ::GetOverlappedResult(w.folder.get(), &w.overlapped, &n, FALSE);
    w.pending = false;
    // No bytes: more changed than the buffer holds, and the list was dropped.
    if (!read || n == 0) {
        overflowed = true;
    } else {
        for (DWORD at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(w.buffer + at);
            const bool arrived = info->Action == FILE_ACTION_ADDED ||
                                 info->Action == FILE_ACTION_MODIFIED ||
                                 info->Action == FILE_ACTION_RENAMED_NEW_NAME;
            if (arrived) {
                const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
                out.push_back({win32::utf8(name), false});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    w.start_read();
    return out;
}

std::optional<bool> open_for_writing(const fs::path& file) {
    // Opening to read while letting others only read fails with a sharing
    // violation when someone has the file open to write (or denies reading
    // along). The handle is closed at once; a writer opening the file in
    // that moment fails, as it would against any reader that shares no write.
    win32::Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return false;
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return true;
    return std::nullopt;
}

} // namespace quevra::platform
