// ChildProcess on Windows (and under Wine): CreateProcessW with anonymous
// pipes, looked at before each read since such a pipe cannot be waited on
// with a time limit.

#include "support/child_process.h"

#include "platform/process.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <thread>

namespace quevra::test {

struct ChildProcess::State {
    HANDLE process = nullptr;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    DWORD pid = 0;
    bool killed = false;
    bool waited = false;
    int status = -1;
};

namespace {

void close_handle(HANDLE& h) {
    if (h) ::CloseHandle(h);
    h = nullptr;
}

bool same_name(const std::wstring& entry, const std::wstring& name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
    return true;
}

// This process's environment with `changes` ("NAME=value") put in, as
// CreateProcessW takes it: entries each ending in a nul, then one more.
std::wstring environment_block(const std::vector<std::string>& changes) {
    std::vector<std::wstring> names;
    for (const auto& c : changes)
        names.push_back(platform::win32::wide(c.substr(0, c.find('='))));
    std::wstring block;
    wchar_t* all = ::GetEnvironmentStringsW();
    for (const wchar_t* e = all; *e; e += std::wcslen(e) + 1) {
        const std::wstring entry = e;
        const bool replaced = std::any_of(names.begin(), names.end(),
                                          [&](const auto& n) { return same_name(entry, n); });
        if (!replaced) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(all);
    for (const auto& c : changes)
        block += platform::win32::wide(c) + L'\0';
    return block + L'\0';
}

// The build's programs are named by their Linux paths; Wine has the root of
// that file system as drive Z:.
std::string windows_program(std::string program) {
    if (program.rfind('/', 0) == 0) {
        program = "Z:" + program;
        std::replace(program.begin(), program.end(), '/', '\\');
    }
    return program;
}

// Standard error as the child gets it: the output pipe, a file of its own,
// or ours. Null when the file cannot be made.
HANDLE error_handle(const ChildStart& start, HANDLE out_write, SECURITY_ATTRIBUTES& inherit) {
    if (!start.error_file.empty()) {
        const HANDLE file =
            ::CreateFileW(start.error_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file == INVALID_HANDLE_VALUE ? nullptr : file;
    }
    if (start.error_passes_through) return ::GetStdHandle(STD_ERROR_HANDLE);
    return out_write;
}

double milliseconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e4; // 100 ns units
}

} // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
    close_input();
    close_handle(state_->out);
    if (state_->process) wait();
    close_handle(state_->process);
}

bool ChildProcess::start(const ChildStart& start) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) {
        error_ = "cannot make a pipe";
        return false;
    }
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) {
        ::CloseHandle(in_read);
        ::CloseHandle(in_write);
        error_ = "cannot make a pipe";
        return false;
    }
    // Only the child's ends are handed on.
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE err = error_handle(start, out_write, inherit);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err;
    const std::string program = windows_program(start.args.front());
    std::wstring line = platform::win32::wide(platform::windows_command_line(
        program, std::vector<std::string>(start.args.begin() + 1, start.args.end())));
    std::wstring block = environment_block(start.env);
    // A bare name is looked up by the system, as a path is not.
    const bool bare = program.find_first_of("\\/:") == std::string::npos;
    const std::wstring application = platform::win32::wide(program);
    PROCESS_INFORMATION pi{};
    started_at_ = std::chrono::steady_clock::now();
    const BOOL ok =
        err && ::CreateProcessW(bare ? nullptr : application.c_str(), line.data(), nullptr, nullptr,
                                TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                nullptr, &si, &pi);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (err && !start.error_file.empty()) ::CloseHandle(err);
    if (!ok) {
        ::CloseHandle(in_write);
        ::CloseHandle(out_read);
        error_ = "cannot start " + program + ": error " + std::to_string(::GetLastError());
        return false;
    }
    ::CloseHandle(pi.hThread);
    state_->process = pi.hProcess;
    state_->pid = pi.dwProcessId;
    state_->in = in_write;
    state_->out = out_read;
    return true;
}

long ChildProcess::pid() const {
    return static_cast<long>(state_->pid);
}

bool ChildProcess::write_input(std::string_view text) {
    DWORD written = 0;
    return state_->in &&
           ::WriteFile(state_->in, text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

void ChildProcess::close_input() {
    close_handle(state_->in);
}

std::optional<std::string> ChildProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!::PeekNamedPipe(state_->out, nullptr, 0, nullptr, &available, nullptr))
            return std::string(); // the child's end is closed
        if (available == 0) {
            // Under Wine the writer's end of the uploader's output stayed
            // open after it had ended (held by a process of its own or of
            // Wine's): once the child has ended and its output is read,
            // that is the end.
            if (::WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0 &&
                ::PeekNamedPipe(state_->out, nullptr, 0, nullptr, &available, nullptr) &&
                available == 0) {
                return std::string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        char buf[4096];
        DWORD n = 0;
        if (!::ReadFile(state_->out, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr))
            return std::string();
        return std::string(buf, n);
    }
    return std::nullopt;
}

void ChildProcess::terminate() {
    kill();
}

void ChildProcess::kill() {
    if (state_->process && !state_->waited && ::TerminateProcess(state_->process, 1))
        state_->killed = true;
}

int ChildProcess::wait() {
    if (!state_->process) return -1;
    if (!state_->waited) {
        ::WaitForSingleObject(state_->process, INFINITE);
        state_->waited = true;
        DWORD code = 0;
        if (!state_->killed && ::GetExitCodeProcess(state_->process, &code))
            state_->status = static_cast<int>(code);
        FILETIME created, ended, kernel, user;
        if (::GetProcessTimes(state_->process, &created, &ended, &kernel, &user))
            usage_.cpu_ms = milliseconds(kernel) + milliseconds(user);
        usage_.wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at_).count();
    }
    return state_->status;
}

} // namespace quevra::test
