#pragma once
// What the platform tests share: a folder of their own, waiting, and the
// helper processes the test program plays when it starts itself.

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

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

// An empty folder of the test's own, named after the process and the test.
inline std::filesystem::path platform_test_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/') c = '-';
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quevra-platform-" + std::to_string(platform::process_id()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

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
