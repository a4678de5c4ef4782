/*
 * Runs a child program over two pipes and collects its output and exit status on POSIX systems.
 * start fills the State that the other methods share: the process id, the test's two pipe ends and
 * the result of the wait. The usual order is start, write_input, close_input, read_output, wait;
 * the destructor does whatever closing and waiting is left.
 */
#include "support/child_output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::test {

bool read_child_output(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<void(std::string_view)>& piece) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Waits at most 500 ms at a time, then the loop checks the deadline again. With 1200 ms
        // left and a silent child, the waits are about 500, 500 and 200 ms.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 500)));
        if (ready <= 0) continue; // EINTR or no data yet
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means every writer has closed the pipe; a read error ends the loop with the same
        // result.
        if (n <= 0) return true;
        piece(std::string_view(buf, static_cast<size_t>(n)));
    }
}

struct TestChild::State {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    bool waited = false;
    int status = -1;
};

TestChild::TestChild() : state_(std::make_unique<State>()) {}

TestChild::~TestChild() {
    // Both pipes close before the wait, so a child blocked on reading its input or writing its
    // output is released. No signal is sent, so a child that ignores this must be killed first.
    close_input();
    if (state_->out >= 0) ::close(state_->out);
    if (state_->pid > 0) wait();
}

bool TestChild::start(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> arg_store = args;
    std::vector<char*> argv;
    for (auto& a : arg_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        const bool replaced = std::any_of(env.begin(), env.end(), [e](const auto& kv) {
            // The '=' is part of the comparison, so replacing PATH leaves an entry such as
            // PATH_INFO=x alone.
            return std::strncmp(*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0;
        });
        if (!replaced) env_store.emplace_back(*e);
    }
    for (const auto& [name, value] : env)
        env_store.push_back(name + "=" + value);
    // Pointers are taken only once env_store is complete, since a growing vector would move its
    // strings.
    std::vector<char*> envp;
    for (auto& e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps the original descriptors out of the child; the dup2 copies below do not
    // carry the flag. A child holding in[1] would never see the end of its own input.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    const int rc =
        ::posix_spawn(&state_->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The child's ends are closed here whether or not it started. With out[1] still open,
    // read_output could not see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        // The pid is unspecified after a failed spawn; -1 makes kill and wait do nothing.
        state_->pid = -1;
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    state_->in = in[1];
    state_->out = out[0];
    return true;
}

long TestChild::pid() const {
    return static_cast<long>(state_->pid);
}

bool TestChild::write_input(const std::string& text) {
    if (state_->in < 0) return false;
    // A child that has ended would raise SIGPIPE, which ends the test
    // program: hold it back for this write and take it if it came.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t n = ::write(state_->in, text.data(), text.size());
    // The pending signal must be taken before the old mask returns, or it would be delivered then.
    // The zero timeout keeps this from blocking.
    if (n < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n == static_cast<ssize_t>(text.size());
}

void TestChild::close_input() {
    if (state_->in >= 0) ::close(state_->in);
    state_->in = -1;
}

bool TestChild::read_output(std::chrono::steady_clock::time_point deadline,
                            const std::function<void(std::string_view)>& piece) {
    return read_child_output(state_->out, deadline, piece);
}

void TestChild::kill() {
    // Once waited for, the pid may belong to another process.
    if (state_->pid > 0 && !state_->waited) ::kill(state_->pid, SIGKILL);
}

int TestChild::wait() {
    if (state_->pid <= 0) return -1;
    // A child can be reaped only once, so the result is kept and later calls, the destructor's
    // included, return it.
    if (!state_->waited) {
        int status = 0;
        while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
        }
        state_->waited = true;
        state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return state_->status;
}

} // namespace quevra::test
