#include "support/child_output.h"

#include "platform/process.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <thread>

namespace quevra::test {

struct TestChild::State {
    HANDLE process = nullptr;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    DWORD pid = 0;
    bool killed = false;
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

// The test's environment with `env` added or replacing, as CreateProcessW
// takes it: "NAME=value" entries, each ending in a nul, then one more.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::wstring> names;
    for (const auto& kv : env)
        names.push_back(platform::win32::wide(kv.first));
    std::wstring block;
    wchar_t* all = ::GetEnvironmentStringsW();
    for (const wchar_t* e = all; *e; e += std::wcslen(e) + 1) {
        const std::wstring entry = e;
        bool replaced = false;
        for (const auto& n : names)
            replaced = replaced || same_name(entry, n);
        if (!replaced) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(all);
    for (const auto& [name, value] : env)
        block += platform::win32::wide(name + "=" + value) + L'\0';
    return block + L'\0';
}

} // namespace

TestChild::TestChild() : state_(std::make_unique<State>()) {}

TestChild::~TestChild() {
    close_input();
    close_handle(state_->out);
    if (state_->process) wait();
    close_handle(state_->process);
}

bool TestChild::start(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) return false;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) {
        ::CloseHandle(in_read);
        ::CloseHandle(in_write);
        return false;
    }
    // Only the child's ends are handed on.
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    // The build's programs are named by their Linux paths; Wine has the
    // root of that file system as drive Z:.
    std::string program = args.front();
    if (program.rfind('/', 0) == 0) {
        program = "Z:" + program;
        std::replace(program.begin(), program.end(), '/', '\\');
    }
    std::wstring line = platform::win32::wide(platform::windows_command_line(
        program, std::vector<std::string>(args.begin() + 1, args.end())));
    std::wstring block = environment_block(env);
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(platform::win32::wide(program).c_str(), line.data(), nullptr,
                                     nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                     block.data(), nullptr, &si, &pi);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (!ok) {
        ::CloseHandle(in_write);
        ::CloseHandle(out_read);
        return false;
    }
    ::CloseHandle(pi.hThread);
    state_->process = pi.hProcess;
    state_->pid = pi.dwProcessId;
    state_->in = in_write;
    state_->out = out_read;
    return true;
}

long TestChild::pid() const {
    return static_cast<long>(state_->pid);
}

bool TestChild::write_input(const std::string& text) {
    DWORD written = 0;
    return state_->in &&
           ::WriteFile(state_->in, text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

void TestChild::close_input() {
    close_handle(state_->in);
}

bool TestChild::read_output(std::chrono::steady_clock::time_point deadline,
                            const std::function<void(std::string_view)>& piece) {
    // An anonymous pipe cannot be waited on with a time limit: look before
    // reading, so that the read never blocks.
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!::PeekNamedPipe(state_->out, nullptr, 0, nullptr, &available, nullptr))
            return true; // the child's end is closed
        if (available == 0) {
            // Under Wine the writer's end of the uploader's output stayed
            // open after it had ended (held by a process of its own or of
            // Wine's): once the child has ended and its output is read,
            // that is the end.
            if (::WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0 &&
                ::PeekNamedPipe(state_->out, nullptr, 0, nullptr, &available, nullptr) &&
                available == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        char buf[4096];
        DWORD n = 0;
        if (!::ReadFile(state_->out, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) ||
            n == 0) {
            return true;
        }
        piece(std::string_view(buf, n));
    }
    return false;
}

void TestChild::kill() {
    if (state_->process && ::TerminateProcess(state_->process, 1)) state_->killed = true;
}

int TestChild::wait() {
    if (!state_->process) return -1;
    ::WaitForSingleObject(state_->process, INFINITE);
    DWORD code = 0;
    if (state_->killed || !::GetExitCodeProcess(state_->process, &code)) return -1;
    return static_cast<int>(code);
}

} // namespace quevra::test
