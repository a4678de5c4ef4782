// The platform tests' program: GoogleTest's, unless the tests started it as
// one of their helper processes.
#include "platform_support.h"

#include "platform/paths.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace quevra::test {

namespace {

// The arguments after "--helper ROLE", as the system hands them over: on
// Windows the program reads its own command line, as every C runtime does.
std::vector<std::string> helper_arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    for (int i = 3; wide && i < n; ++i)
        out.push_back(platform::utf8_of(std::filesystem::path(wide[i])));
    ::LocalFree(wide);
#else
    for (int i = 3; i < argc; ++i)
        out.emplace_back(argv[i]);
#endif
    return out;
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
