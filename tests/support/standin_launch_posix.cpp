// Starting and stopping the stand-in on Linux: a child process of the test.
// Linux programs the tests wait for run through the shell.

#include "support/child_process.h"
#include "support/linux_command.h"
#include "support/standin_process.h"

#include <cstdio>
#include <cstdlib>

namespace quevra::test {

namespace fs = std::filesystem;

std::string linux_path(const fs::path& path) {
    return path.string();
}

int run_linux_shell(const std::string& command, std::chrono::seconds limit) {
    ChildCommand shell;
    shell.args = {"/bin/sh", "-c", command};
    shell.limit = limit;
    const ChildRun run = run_child(shell);
    // What it said is for the test's log when it failed.
    if (run.exit_code != 0 && !(run.output + run.error).empty())
        std::fprintf(stderr, "%s%s\n", run.output.c_str(), run.error.c_str());
    return run.exit_code;
}

std::optional<std::string> StandinProcess::launch(std::vector<std::string> args) {
    child_ = std::make_unique<ChildProcess>();
    // Its console goes to a file, which console() reads at any time.
    ChildStart start;
    start.args = std::move(args);
    start.error_file = folder() / "console.txt";
    if (!child_->start(start)) return child_->error();
    child_->close_input();
    pid_ = child_->pid();
    const auto line =
        child_->read_line(std::chrono::steady_clock::now() + std::chrono::seconds(20));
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
    if (!child_ || pid_ <= 0) return -1;
    pid_ = -1;
    child_->terminate();
    return child_->wait();
}

} // namespace quevra::test
