#pragma once
// A program run to its end by a test: arguments and environment of its own,
// standard output and error read together under a time limit, and the child
// stopped by its process id when the limit passes, so a program that hangs
// fails its test instead of stopping the suite.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::test {

struct ChildCommand {
    std::vector<std::string> args; // the program first
    // NAME=VALUE, each replacing this process's NAME (or added).
    std::vector<std::string> env;
    std::chrono::milliseconds limit{std::chrono::seconds(120)};
    // Called once the child runs, with its process id.
    std::function<void(long pid)> started;
    // When set, writes the child's standard input on a thread of its own while
    // the output is read; `ended` turns true once the output ended. The input
    // is closed after. Without it, the child shares this process's input.
    std::function<void(int fd, const std::atomic<bool>& ended)> input;
    // Each piece of output as it arrives, on the calling thread.
    std::function<void(std::string_view)> output;
};

struct ChildRun {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1; // -1: not started, not ended normally, or stopped at the limit
    std::string output;
    std::string error; // why it did not start
};

ChildRun run_child(const ChildCommand& command);

} // namespace quevra::test
