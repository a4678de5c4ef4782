#pragma once
// Reading what a child process of a test writes, with a time limit, so that a
// program that hangs fails its test instead of stopping the suite.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quevra::test {

#ifndef _WIN32
// Reads `fd` until its writer closes it or `deadline` passes, handing each
// piece to `piece` as it arrives. False when the deadline passed first.
bool read_child_output(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<void(std::string_view)>& piece);
#endif

// A child process of the test whose standard input and output (standard
// error joined to it) are pipes of the test's.
class TestChild {
  public:
    TestChild();
    ~TestChild(); // closes the pipes and waits for a child still running
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    // Starts `args` (the program first) with the test's environment, each of
    // `env` ("NAME", "value") added or replacing its namesake. False when it
    // did not start.
    bool start(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {});
    long pid() const;
    bool write_input(const std::string& text);
    void close_input();
    // Reads the output until the child closes it or `deadline` passes,
    // handing each piece to `piece`. False when the deadline passed first.
    bool read_output(std::chrono::steady_clock::time_point deadline,
                     const std::function<void(std::string_view)>& piece);
    // Ends the child at once.
    void kill();
    // Waits for the child's end: its exit status, -1 when it did not exit by
    // itself (killed).
    int wait();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

} // namespace quevra::test
