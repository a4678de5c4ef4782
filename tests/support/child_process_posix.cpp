// ChildProcess on Linux: posix_spawnp with pipes, poll for the time limit,
// wait4 for the child's cost.

#include "support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::test {

// Both descriptors are this process's ends of the pipes, and -1 marks one that is closed or was
// never opened. Once waited is set the pid has been reaped and the system may give the number to
// another process, so no signal may be sent to it.
struct ChildProcess::State {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    bool waited = false;
    int status = -1;
};

namespace {

// An entry without '=' is its own name, since substr then takes the whole text; "A=b=c" gives "A".
std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment with `changes` put in.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Whole names are compared, so a change "PATH=/x" drops the inherited PATH but leaves
        // PATH_EXTRA alone.
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& c) {
            return name_of(c) == name_of(entry);
        });
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), changes.begin(), changes.end());
    return out;
}

// The pointers lead into the strings of texts, which must outlive the result and stay unchanged.
// The null at the end is how the spawn call finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Setting -1 makes a second call do nothing, so close_input() may be called before the destructor
// calls it again.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

} // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

bool ChildProcess::start(const ChildStart& start) {
    std::vector<std::string> args = start.args;
    std::vector<std::string> env = environment_with(start.env);
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the copies made by dup2. Otherwise it would inherit the
    // write end of its own input and never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]})
            close_fd(*fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string error_file = start.error_file.string();
    if (!error_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (!start.error_passes_through) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    }
    started_at_ = std::chrono::steady_clock::now();
    // The spawn call returns its error number instead of setting errno, hence strerror(rc) below.
    const int rc =
        ::posix_spawnp(&state_->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too: while this process held out[1], reading the output
    // would never reach its end.
    close_fd(in[0]);
    close_fd(out[1]);
    if (rc != 0) {
        state_->pid = -1;
        close_fd(in[1]);
        close_fd(out[0]);
        error_ = "cannot start " + args.front() + ": " + std::strerror(rc);
        return false;
    }
    state_->in = in[1];
    state_->out = out[0];
    return true;
}

ChildProcess::~ChildProcess() {
    // The pipes close before the wait, so a child blocked on reading its input or writing its
    // output is released. Nothing is killed here: a child that keeps running is waited for without
    // a limit.
    close_input();
    close_fd(state_->out);
    if (state_->pid > 0) wait();
}

long ChildProcess::pid() const {
    return static_cast<long>(state_->pid);
}

bool ChildProcess::write_input(std::string_view text) {
    if (state_->in < 0) return false;
    // A child that has ended would raise SIGPIPE, which ends the test
    // program: hold it back for this write and take it if it came.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    size_t written = 0;
    // A write may take only part of the text, so the loop goes on from what was accepted.
    while (written < text.size()) {
        const ssize_t n = ::write(state_->in, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The blocked SIGPIPE is still pending after a failed write. It is taken without waiting
    // before the old mask returns, or it would be delivered at that moment.
    if (written < text.size() && errno == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written == text.size();
}

void ChildProcess::close_input() {
    close_fd(state_->in);
}

std::optional<std::string> ChildProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The cast drops fractions, so less than a millisecond left counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{state_->out, POLLIN, 0};
        // Each wait lasts at most 500 ms, which also keeps the value within int; with 1200 ms left
        // and no data the waits are about 500, 500 and 200.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 500)));
        if (ready <= 0) continue; // EINTR or no data yet
        char buf[4096];
        const ssize_t n = ::read(state_->out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes is the end of the output, and a read error is reported the same way,
        // as an empty string.
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
}

void ChildProcess::terminate() {
    if (state_->pid > 0 && !state_->waited) ::kill(state_->pid, SIGTERM);
}

void ChildProcess::kill() {
    if (state_->pid > 0 && !state_->waited) ::kill(state_->pid, SIGKILL);
}

int ChildProcess::wait() {
    if (state_->pid <= 0) return -1;
    // The child can be reaped only once, so later calls return the stored status and leave the
    // usage as it was.
    if (!state_->waited) {
        int status = 0;
        rusage usage{};
        while (::wait4(state_->pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        state_->waited = true;
        // A child that exits with 3 gives 3; one ended by SIGKILL gives -1.
        state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usage_.cpu_ms = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
        // Linux counts ru_maxrss in KiB, so 204800 becomes 200 MiB.
        usage_.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
        usage_.wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at_).count();
    }
    return state_->status;
}

} // namespace quevra::test
