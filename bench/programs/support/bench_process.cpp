#include "bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace quevra::bench {

namespace {

std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra)
            replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

Finished run(const std::vector<std::string>& args, const RunOptions& options) {
    Finished done;
    std::vector<std::string> argStore = args;
    std::vector<std::string> envStore = environment(options.env);
    auto argv = pointers(argStore);
    auto envp = pointers(envStore);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return done;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return done;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return done;
    }
    // Small enough for the pipe: the child reads it whenever it likes.
    if (!options.input.empty() && ::write(in[1], options.input.data(), options.input.size()) < 0) {
        std::perror("writing to the child");
    }
    ::close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        done.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::wait4(pid, &status, 0, &done.usage);
    done.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return done;
}

Server::~Server() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
}

bool Server::start(const std::vector<std::string>& args) {
    std::vector<std::string> argStore = args;
    auto argv = pointers(argStore);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return false;
    }
    out_ = ::fdopen(fds[0], "r");
    char line[128];
    return out_ && std::fgets(line, sizeof line, out_) &&
           std::sscanf(line, "listening 127.0.0.1:%d", &port_) == 1;
}

double cpu_ms(const rusage& u) {
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

double peak_mib(const rusage& u) {
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

} // namespace quevra::bench
