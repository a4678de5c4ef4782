#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::platform {

namespace fs = std::filesystem;

fs::path self_executable() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

namespace {

// A child that ends before reading its input must not end us with SIGPIPE:
// the signal is blocked on this thread while writing, and one the write
// raised is taken back before it is unblocked.
void write_ignoring_broken_pipe(int fd, const std::string& input) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    bool broken = false;
    const char* p = input.data();
    size_t left = input.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (broken && !was_pending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// `process_group`: -1 keeps the caller's group, 0 makes the child lead a new
// one, any other value joins that group.
Expected<long> spawn_process(const fs::path& exe, const std::vector<std::string>& args,
                             const std::string& input, pid_t process_group) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return make_error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[0], STDIN_FILENO);

    std::vector<std::string> argv_store;
    argv_store.push_back(exe.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_store.size() + 1);
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (process_group >= 0) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, process_group);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[0]);
    if (rc != 0) {
        ::close(pipefd[1]);
        return make_error("cannot start " + exe.string() + ": " + std::strerror(rc));
    }
    write_ignoring_broken_pipe(pipefd[1], input);
    ::close(pipefd[1]);
    return static_cast<long>(pid);
}

// True once `pid` is reaped (or is not a child of ours to wait for).
bool reap(pid_t pid) {
    int status = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;
}

// True while a process of group `pgid` is alive; members that are zombies
// waiting for a parent still answer kill(0), so /proc tells them apart.
bool group_has_living_member(pid_t pgid) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!f) continue;
        char buf[1024] = {0};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        const char* close_paren = n ? std::strrchr(buf, ')') : nullptr;
        if (!close_paren) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
}

} // namespace

// The group's id is its leader's pid, known once the first process started.
struct RunGroup::State {
    std::atomic<pid_t> pgid{0};
};

Expected<RunGroup> RunGroup::create() {
    return RunGroup(std::make_shared<State>());
}

long RunGroup::id() const {
    return state_->pgid.load();
}

bool RunGroup::alive() const {
    const pid_t pgid = state_->pgid.load();
    return pgid > 0 && group_has_living_member(pgid);
}

void RunGroup::terminate(bool force) const {
    if (const pid_t pgid = state_->pgid.load(); pgid > 0) ::kill(-pgid, force ? SIGKILL : SIGTERM);
}

struct ChildProcesses::Child {
    pid_t pid = 0;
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
    const pid_t pgid = group ? group->state_->pgid.load() : -1;
    auto pid = spawn_process(exe, args, input, pgid);
    if (!pid) return pid;
    // The first process of a group leads it: the group's id is its pid.
    if (group && pgid == 0) group->state_->pgid.store(static_cast<pid_t>(*pid));
    {
        std::lock_guard lock(mu_);
        children_.push_back(std::make_unique<Child>(Child{static_cast<pid_t>(*pid)}));
        if (!reaper_.joinable()) reaper_ = std::thread([this] { reap_loop(); });
    }
    cv_.notify_all();
    return pid;
}

std::size_t ChildProcesses::unreaped() const {
    std::lock_guard lock(mu_);
    return children_.size();
}

void ChildProcesses::reap_ended() {
    std::vector<pid_t> pids;
    {
        std::lock_guard lock(mu_);
        for (const auto& c : children_)
            pids.push_back(c->pid);
    }
    std::vector<pid_t> ended;
    for (pid_t pid : pids)
        if (reap(pid)) ended.push_back(pid);
    if (ended.empty()) return;
    std::lock_guard lock(mu_);
    std::erase_if(children_, [&](const std::unique_ptr<Child>& c) {
        return std::find(ended.begin(), ended.end(), c->pid) != ended.end();
    });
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
        // Polled rather than blocking in waitpid: one thread watches every
        // child, and a zombie for a moment counts as ended everywhere.
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; });
    }
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
    // A zombie still answers kill(0); /proc tells it apart.
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(stat_path.c_str(), "r");
    if (!f) return true;
    char buf[512] = {0};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* close_paren = std::strrchr(buf, ')');
    if (n == 0 || !close_paren || close_paren[1] == 0) return true;
    return close_paren[2] != 'Z' && close_paren[2] != 'X';
}

void terminate_process(long pid, bool force) {
    if (pid > 0) ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM);
}

std::string read_standard_input() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace quevra::platform
