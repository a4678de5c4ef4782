#include "platform/process.h"

#include "platform/paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace quevra::platform {

namespace fs = std::filesystem;

namespace {

// The exit status given to a process this program ends: what a shell
// reports for a process SIGTERM ended.
constexpr UINT kEndedStatus = 143;

// An inheritable copy of one of our standard handles for a child; empty when
// we have none (a program without a console).
win32::Handle inheritable_copy(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return {};
    return win32::Handle(copy);
}

// A child that ends before reading its input fails the write (the pipe is
// broken); there is nothing to do about it here, as on Linux.
void write_input(HANDLE pipe, const std::string& input) {
    const char* p = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(pipe, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

struct Started {
    DWORD pid = 0;
    win32::Handle process;
};

// Starts `exe` with its standard input from a pipe that receives `input`;
// into `job` (suspended until it is in) when one is given.
Expected<Started> spawn_process(const fs::path& exe, const std::vector<std::string>& args,
                                const std::string& input, HANDLE job) {
    const std::string shown = utf8_of(exe);
    // Neither end is inheritable at first: a process another thread starts
    // meanwhile must not take our end along and keep the child's input open.
    HANDLE read_raw = nullptr, write_raw = nullptr;
    const DWORD buffer = static_cast<DWORD>(std::min<std::size_t>(input.size() + 1, 1u << 20));
    if (!::CreatePipe(&read_raw, &write_raw, nullptr, buffer))
        return make_error("cannot start " + shown + ": " + win32::last_error_text());
    win32::Handle child_in(read_raw), to_child(write_raw);
    if (!::SetHandleInformation(child_in.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return make_error("cannot start " + shown + ": " + win32::last_error_text());
    win32::Handle out = inheritable_copy(STD_OUTPUT_HANDLE);
    win32::Handle err = inheritable_copy(STD_ERROR_HANDLE);

    // The child inherits these handles and no other.
    std::vector<HANDLE> inherited{child_in.get()};
    for (const win32::Handle* h : {&out, &err})
        if (*h) inherited.push_back(h->get());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attribute_buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return make_error("cannot start " + shown + ": " + win32::last_error_text());
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
        const std::string why = win32::last_error_text();
        ::DeleteProcThreadAttributeList(attributes);
        return make_error("cannot start " + shown + ": " + why);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in.get();
    startup.StartupInfo.hStdOutput = out.get();
    startup.StartupInfo.hStdError = err.get();
    startup.lpAttributeList = attributes;
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    // A run's workers stay out of reach of the console's Ctrl+C, as a Linux
    // run's process group stays out of the terminal's foreground: the
    // program itself stops them, cleanly.
    if (job) flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    // Console workers of a program without a console open no window of their own.
    if (!::GetConsoleWindow()) flags |= CREATE_NO_WINDOW;
    std::wstring command_line = win32::wide(windows_command_line(shown, args));
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          flags, nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD start_error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started)
        return make_error("cannot start " + shown + ": " + win32::error_text(start_error));
    win32::Handle process(info.hProcess), thread(info.hThread);
    child_in.reset(); // the child holds its own copies now
    out.reset();
    err.reset();
    if (job) {
        if (!::AssignProcessToJobObject(job, process.get())) {
            const std::string why = win32::last_error_text();
            ::TerminateProcess(process.get(), kEndedStatus);
            return make_error("cannot start " + shown + " in its run's job: " + why);
        }
        ::ResumeThread(thread.get());
    }
    write_input(to_child.get(), input);
    return Started{info.dwProcessId, std::move(process)};
}

} // namespace

fs::path self_executable() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        // Cut short: the path is longer than the buffer (long path support).
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

// A Job Object. Its processes' own children join it by themselves.
struct RunGroup::State {
    win32::Handle job;
    std::atomic<DWORD> first{0};
};

Expected<RunGroup> RunGroup::create() {
    win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return make_error("cannot create the run's job: " + win32::last_error_text());
    // The last handle closing ends the run: a window that dies takes its
    // workers along. A worker that crashes ends instead of waiting on an
    // error dialog nobody sees.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        return make_error("cannot set up the run's job: " + win32::last_error_text());
    auto state = std::make_shared<State>();
    state->job = std::move(job);
    return RunGroup(std::move(state));
}

long RunGroup::id() const {
    return static_cast<long>(state_->first.load());
}

bool RunGroup::alive() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!::QueryInformationJobObject(state_->job.get(), JobObjectBasicAccountingInformation, &info,
                                     sizeof info, nullptr))
        return false;
    return info.ActiveProcesses > 0;
}

void RunGroup::terminate(bool) const {
    ::TerminateJobObject(state_->job.get(), kEndedStatus);
}

struct ChildProcesses::Child {
    DWORD pid = 0;
    win32::Handle process;
};

ChildProcesses::ChildProcesses() = default;

ChildProcesses::~ChildProcesses() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    reap_ended();
}

Expected<long> ChildProcesses::start(const fs::path& exe, const std::vector<std::string>& args,
                                     const std::string& input, const RunGroup* group) {
    auto started = spawn_process(exe, args, input, group ? group->state_->job.get() : nullptr);
    if (!started) return Error{started.error()};
    const DWORD pid = started->pid;
    if (group) {
        DWORD none = 0;
        group->state_->first.compare_exchange_strong(none, pid);
    }
    {
        std::lock_guard lock(mu_);
        children_.push_back(std::make_unique<Child>(Child{pid, std::move(started->process)}));
        if (!reaper_.joinable()) reaper_ = std::thread([this] { reap_loop(); });
    }
    cv_.notify_all();
    return static_cast<long>(pid);
}

std::size_t ChildProcesses::unreaped() const {
    std::lock_guard lock(mu_);
    return children_.size();
}

void ChildProcesses::reap_ended() {
    // A process handle is signalled once the process ended; dropping the
    // handle lets the system forget the process. Only this thread (or the
    // destructor, after it) drops children, so the handles stay valid
    // between the two locks.
    std::vector<HANDLE> handles;
    {
        std::lock_guard lock(mu_);
        for (const auto& c : children_)
            handles.push_back(c->process.get());
    }
    std::vector<HANDLE> ended;
    for (const HANDLE h : handles)
        if (::WaitForSingleObject(h, 0) != WAIT_TIMEOUT) ended.push_back(h);
    if (ended.empty()) return;
    std::vector<std::unique_ptr<Child>> gone;
    {
        std::lock_guard lock(mu_);
        for (auto& c : children_)
            if (std::find(ended.begin(), ended.end(), c->process.get()) != ended.end())
                gone.push_back(std::move(c));
        std::erase(children_, nullptr);
    }
}

void ChildProcesses::reap_loop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (children_.empty()) {
            cv_.wait(lock, [this] { return stopping_ || !children_.empty(); });
            continue;
        }
        lock.unlock();
        reap_ended();
        lock.lock();
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; });
    }
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    win32::Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                        static_cast<DWORD>(pid)));
    // A process we may not open (another user's) still lives.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void terminate_process(long pid, bool) {
    if (pid <= 0) return;
    win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (process) ::TerminateProcess(process.get(), kEndedStatus);
}

std::string read_standard_input() {
    // Raw bytes: the C runtime's text mode would turn the parameters' line
    // ends around.
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string out;
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    return out;
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace quevra::platform
