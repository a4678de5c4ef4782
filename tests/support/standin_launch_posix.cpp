// Starting and stopping the stand-in on Linux: a child process of the test.
// Linux programs the tests wait for run through the shell.

#include "support/linux_command.h"
#include "support/standin_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::test {

namespace fs = std::filesystem;

namespace {

// Reads one line from `fd`, giving up after `limit_ms` without data so that a
// broken program fails the test instead of hanging it.
std::optional<std::string> read_line(int fd, int limit_ms) {
    std::string line;
    char c = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

} // namespace

std::string linux_path(const fs::path& path) {
    return path.string();
}

int run_linux_shell(const std::string& command, std::chrono::seconds) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> StandinProcess::make_folder() {
    std::string tmpl = (fs::temp_directory_path() / "quevra-standin-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::string("mkdtemp failed");
    folder_ = tmpl;
    return std::nullopt;
}

std::optional<std::string> StandinProcess::launch(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return std::string("pipe failed");
    const std::string err_path = (folder_ / "console.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        return "posix_spawn failed: " + std::string(std::strerror(rc));
    }
    const auto line = read_line(out[0], 20000);
    ::close(out[0]);
    const std::string prefix = "listening 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) {
        stop();
        return "no listening line; console: " + console();
    }
    port_ = std::atoi(line->c_str() + prefix.size());
    if (port_ <= 0) return "bad listening line: " + *line;
    return std::nullopt;
}

int StandinProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quevra::test
