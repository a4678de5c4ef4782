#pragma once
// The one way tests and benchmarks start a program: a child process whose
// standard input and output are pipes of ours, read with a time limit so that
// a program that hangs fails its test instead of stopping the suite, and
// stopped by its process id. child_process_posix.cpp and
// child_process_win32.cpp hold the system calls; run_child() below is the
// common case of a program run to its end.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::test {

struct ChildStart {
    // The program first: a path, or a bare name looked up in PATH.
    std::vector<std::string> args;
    // NAME=VALUE, each replacing this process's NAME (or added).
    std::vector<std::string> env;
    // Standard error joins the output unless it goes to this file (created
    // or emptied), or passes through to ours (a benchmark's progress).
    std::filesystem::path error_file;
    bool error_passes_through = false;
};

// What the child cost, known once it was waited for.
struct ChildUsage {
    double cpu_ms = 0;
    double peak_mib = 0; // 0 on Windows, whose benchmarks do not read it
    double wall_seconds = 0;
};

class ChildProcess {
  public:
    ChildProcess();
    ~ChildProcess(); // closes the pipes and waits for a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when it did not start; error() says why.
    bool start(const ChildStart& start);
    const std::string& error() const { return error_; }
    long pid() const;

    bool write_input(std::string_view text);
    void close_input();
    // Reads the output until the child closes it or `deadline` passes,
    // handing each piece to `piece`. False when the deadline passed first.
    bool read_output(std::chrono::steady_clock::time_point deadline,
                     const std::function<void(std::string_view)>& piece);
    // The next line of output without its end; nullopt when the output
    // ended or `deadline` passed first. What follows it stays for the next read.
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

    // Asks the child to end (SIGTERM). A Windows console program has no such
    // request from outside: there it ends as by kill().
    void terminate();
    // Ends the child at once.
    void kill();
    // Waits for the child's end: its exit status, -1 when it did not exit by
    // itself (killed, or ended by a signal) or never started.
    int wait();
    const ChildUsage& usage() const { return usage_; }

    struct State;

  private:
    // The next piece of output: empty when the child closed it, nullopt when
    // `deadline` passed first.
    std::optional<std::string> read_some(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<State> state_;
    std::string pending_; // read past the line read_line() handed out
    std::string error_;
    ChildUsage usage_;
    std::chrono::steady_clock::time_point started_at_;
};

// A program run to its end, its standard error joined to its output.
struct ChildCommand {
    std::vector<std::string> args; // the program first
    std::vector<std::string> env;  // NAME=VALUE, as in ChildStart
    std::chrono::milliseconds limit{std::chrono::seconds(120)};
    // Written to the child's standard input, which is then closed.
    std::string input;
    // Called once the child runs, with its process id.
    std::function<void(long pid)> started;
    // Each piece of output as it arrives.
    std::function<void(std::string_view)> output;
};

struct ChildRun {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1; // -1: not started, not ended normally, or stopped at the limit
    std::string output;
    std::string error; // why it did not start
};

// Runs the command, stopping the child by its process id once the limit passes.
ChildRun run_child(const ChildCommand& command);

} // namespace quevra::test
