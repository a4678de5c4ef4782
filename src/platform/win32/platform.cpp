#include "platform/platform.h"

#include "platform/paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/security.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace quevra::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* found = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
    std::optional<fs::path> out;
    if (SUCCEEDED(hr) && found && *found) out = fs::path(found);
    ::CoTaskMemFree(found);
    return out;
}

Error file_error(const char* what, const fs::path& file, DWORD code) {
    return make_error(std::string(what) + " " + utf8_of(file) + ": " + win32::error_text(code));
}

// Puts `from` in the place of `to` even while a reader has `to` open (sharing
// deletion, as the platform's RegularFile does): POSIX semantics, on NTFS
// since Windows 10 1809. False where they are not supported (older systems,
// other file systems, Wine), for the caller to fall back on MoveFileExW.
// FileRenameInfoEx: mingw-w64's header hides it behind a version test that
// compares _WIN32_WINNT with an NTDDI value and never holds.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool replace_posix_style(const fs::path& from, const fs::path& to) {
    const win32::Handle source(::CreateFileW(
        from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) return false;
    const std::wstring& name = to.native();
    const DWORD name_bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = name_bytes;
    std::memcpy(info->FileName, name.c_str(), name_bytes);
    return ::SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info,
                                        static_cast<DWORD>(buffer.size()));
}

} // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(win32::utf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

void use_parent_console() {
    const auto given = [](DWORD which) {
        const HANDLE h = ::GetStdHandle(which);
        return h && h != INVALID_HANDLE_VALUE;
    };
    const bool in = given(STD_INPUT_HANDLE), out = given(STD_OUTPUT_HANDLE),
               err = given(STD_ERROR_HANDLE);
    if ((in && out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // std::cin, std::cout and std::cerr go through these C streams.
    if (!in) (void)std::freopen("CONIN$", "r", stdin);
    if (!out) (void)std::freopen("CONOUT$", "w", stdout);
    if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

void use_utf8_console() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

std::FILE* open_c_file(const fs::path& path, const char* mode) {
    return ::_wfopen(path.c_str(), win32::wide(mode).c_str());
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

std::tm utc_time(std::time_t t) {
    std::tm out{};
    ::gmtime_s(&out, &t);
    return out;
}

std::optional<fs::path> home_folder() {
    return known_folder(FOLDERID_Profile);
}

std::optional<fs::path> desktop_folder() {
    return known_folder(FOLDERID_Desktop);
}

std::optional<fs::path> config_folder() {
    return known_folder(FOLDERID_RoamingAppData);
}

Expected<void> write_private_file(const fs::path& path, const std::string& content) {
    const fs::path tmp = path.native() + L".tmp." + std::to_wstring(::GetCurrentProcessId());
    auto owner_only = win32::OwnerOnly::make(false);
    if (!owner_only) return Error{"cannot create " + utf8_of(tmp) + ": " + owner_only.error()};
    // The list applies to a file being created only: a leftover of an
    // earlier attempt would keep its own. (A file system without access
    // lists, FAT, ignores it, as vfat ignores the mode on Linux.)
    ::DeleteFileW(tmp.c_str());
    win32::Handle file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, owner_only->attributes(),
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return file_error("cannot create", tmp, ::GetLastError());
    const auto discard = [&](const char* what, DWORD code) {
        file.reset();
        ::DeleteFileW(tmp.c_str());
        return file_error(what, tmp, code);
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file.get(), p, chunk, &written, nullptr) || written == 0)
            return discard("cannot write", ::GetLastError());
        p += written;
        left -= written;
    }
    if (!::FlushFileBuffers(file.get())) return discard("cannot write", ::GetLastError());
    file.reset();
    if (replace_posix_style(tmp, path)) return {};
    // Without POSIX semantics any reader of the old file (even one sharing
    // deletion) makes the replacement fail for as long as it reads: try
    // again for up to a second before giving up.
    bool moved = false;
    DWORD code = 0;
    for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
        moved = ::MoveFileExW(tmp.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (moved) break;
        code = ::GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        ::Sleep(10);
    }
    if (!moved) {
        ::DeleteFileW(tmp.c_str());
        return make_error("cannot rename " + utf8_of(tmp) + " to " + utf8_of(path) + ": " +
                          win32::error_text(code));
    }
    return {};
}

bool is_shared_with_others(const fs::path& path) {
    return win32::shared_with_others(path.native()).value_or(false);
}

long process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

std::string message_locale() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return {};
    return win32::utf8(name);
}

unsigned logical_processors() {
    // Every processor group: beyond 64 processors Windows splits them.
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n == 0 ? 1 : static_cast<unsigned>(n);
}

} // namespace quevra::platform
