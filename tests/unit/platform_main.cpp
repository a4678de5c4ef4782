// The platform tests' program: GoogleTest's, unless the tests started it as
// one of their helper processes.
#include "platform_support.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace quevra::test {

namespace {

// The arguments after "--helper ROLE", as the program reads its own (on
// Windows from the UTF-16 command line).
std::vector<std::string> helper_arguments(int argc, char** argv) {
    std::vector<std::string> all = platform::program_arguments(argc, argv);
    return std::vector<std::string>(all.begin() + std::min<std::size_t>(3, all.size()), all.end());
}

std::filesystem::path file_from_input() {
    std::string text = platform::read_standard_input();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return platform::path_from_utf8(text);
}

// Written whole under another name, then renamed: a reader never sees half.
void write_file(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path part = file.native() + std::filesystem::path(".part").native();
    std::ofstream(part, std::ios::binary) << text;
    std::filesystem::rename(part, file);
}

int run_helper(const std::string& role, const std::vector<std::string>& args) {
    if (role == kSleeper) {
        platform::sleep_ms(60000);
        return 0;
    }
    if (role == kParent) {
        const std::filesystem::path out = file_from_input();
        platform::ChildProcesses children;
        auto pid = children.spawn(platform::self_executable(), {kHelperFlag, kSleeper}, "");
        if (!pid) return 2;
        write_file(out, std::to_string(*pid) + "\n");
        platform::sleep_ms(60000);
        return 0;
    }
    if (role == kEcho) {
        std::string text;
        for (const std::string& arg : args)
            text += arg + '\0';
        write_file(file_from_input(), text);
        return 0;
    }
    return 64;
}

} // namespace

} // namespace quevra::test

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == quevra::test::kHelperFlag)
        return quevra::test::run_helper(argv[2], quevra::test::helper_arguments(argc, argv));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
