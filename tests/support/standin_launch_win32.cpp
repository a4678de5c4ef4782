// Starting and stopping the stand-in from the Windows build under Wine. The
// stand-in is a Linux program; Wine starts one for a Windows process but
// hands back no process handle and none of the standard streams, so a small
// launcher (standin-launch.sh) writes the stand-in's Linux process id, its
// output and at its end its exit status into the test's folder, and the test
// stops it by that id with kill(1), started the same way.

#include "support/linux_command.h"
#include "support/standin_process.h"

#include "platform/process.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quevra::test {

namespace fs = std::filesystem;

namespace {

// Starts a Linux program ("/bin/sh") with `args` and does not wait for it:
// Wine gives no handle to wait on.
bool start_linux_program(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = platform::win32::wide(platform::windows_command_line("Z:" + program, args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi)) {
        return false;
    }
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    if (pi.hThread) ::CloseHandle(pi.hThread);
    return true;
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits up to `limit` for `file` to exist; false when it did not.
bool wait_for(const fs::path& file, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!fs::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

std::string linux_path(const fs::path& path) {
    // Wine's own export: how its file system maps a Windows path to Linux.
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return {};
    char* unix_path = to_unix(fs::absolute(path).wstring().c_str());
    if (!unix_path) return {};
    std::string out = unix_path;
    ::HeapFree(::GetProcessHeap(), 0, unix_path);
    return out;
}

int run_linux_shell(const std::string& command, std::chrono::seconds limit) {
    const TempFolder folder("quevra-linux");
    int status = -1;
    if (start_linux_program(
            "/bin/sh", {QUEVRA_STANDIN_LAUNCHER, linux_path(folder), "/bin/sh", "-c", command}) &&
        wait_for(folder / "pid", std::chrono::seconds(20))) {
        if (!wait_for(folder / "status", limit))
            start_linux_program("/bin/kill", {"-KILL", file_text(folder / "pid")});
        else
            status = std::atoi(file_text(folder / "status").c_str());
    }
    return status >= 0 && status < 128 ? status : -1;
}

std::optional<std::string> StandinProcess::launch(std::vector<std::string> args) {
    const std::string linux_folder = linux_path(folder());
    if (linux_folder.empty()) return std::string("the Linux stand-in runs only under Wine");
    args.insert(args.begin(), {QUEVRA_STANDIN_LAUNCHER, linux_folder});
    if (!start_linux_program("/bin/sh", args)) return std::string("/bin/sh did not start");
    const auto started = std::chrono::steady_clock::now();
    if (!wait_for(folder() / "pid", std::chrono::seconds(20)))
        return "the stand-in's launcher did not start it: " + std::string(QUEVRA_STANDIN_LAUNCHER);
    pid_ = std::atoi(file_text(folder() / "pid").c_str());
    const std::string prefix = "listening 127.0.0.1:";
    while (true) {
        const std::string out = file_text(folder() / "stdout");
        if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos) {
            port_ = std::atoi(out.c_str() + prefix.size());
            if (port_ <= 0) return "bad listening line: " + out;
            return std::nullopt;
        }
        std::error_code ec;
        if (fs::exists(folder() / "status", ec) ||
            std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) {
            stop();
            return "no listening line; console: " + console();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int StandinProcess::stop() {
    if (pid_ <= 0) return -1;
    const std::string pid = std::to_string(pid_);
    pid_ = -1;
    const fs::path status = folder() / "status";
    if (!start_linux_program("/bin/kill", {"-TERM", pid})) return -1;
    if (!wait_for(status, std::chrono::seconds(30))) {
        start_linux_program("/bin/kill", {"-KILL", pid});
        if (!wait_for(status, std::chrono::seconds(10))) return -1;
    }
    const int code = std::atoi(file_text(status).c_str());
    return code < 128 ? code : -1; // above 127: ended by a signal
}

} // namespace quevra::test
