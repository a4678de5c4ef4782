#pragma once
// Reading what a child process of a test writes, with a time limit, so that a
// program that hangs fails its test instead of stopping the suite.

#include <chrono>
#include <functional>
#include <string_view>

namespace quevra::test {

// Reads `fd` until its writer closes it or `deadline` passes, handing each
// piece to `piece` as it arrives. False when the deadline passed first.
bool read_child_output(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<void(std::string_view)>& piece);

} // namespace quevra::test
