#pragma once
// What the platform tests share: a folder of their own (TempFolder), waiting, and the
// helper processes the test program plays when it starts itself.

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace quevra::test {

// Helper roles: `platform_tests --helper ROLE`, parameters on standard input.
inline constexpr const char* kHelperFlag = "--helper";
// Sleeps a minute: a worker that only lives.
inline constexpr const char* kSleeper = "sleeper";
// Starts a sleeper (in its own run group, if any), writes the sleeper's
// process id to the file named on standard input, then sleeps.
inline constexpr const char* kParent = "parent";
// Writes its arguments, as the system hands them over, to the file named on
// standard input, each followed by a NUL.
inline constexpr const char* kEcho = "echo";

template <class Done> bool wait_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The first line of a file once it holds a complete one.
inline std::optional<std::string> await_line(const std::filesystem::path& file,
                                             std::chrono::milliseconds limit) {
    std::optional<std::string> line;
    wait_until(
        [&] {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            const auto end = text.find('\n');
            if (end == std::string::npos) return false;
            line = text.substr(0, end);
            return true;
        },
        limit);
    return line;
}

} // namespace quevra::test
