// The unit tests' program: GoogleTest's, unless a test started it as a helper
// process (`unit_tests --helper ROLE`, parameters on standard input).
#include "unit_helpers.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "utils/uuid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quevra::test {

namespace fs = std::filesystem;

int run_unit_helper(const std::string& role) {
    if (role == kSleeper) {
        platform::sleep_ms(30000);
        return 0;
    }
    if (role != kUniqueNames) return 64;
    std::string target = platform::read_standard_input();
    // A line end left on the input would otherwise become part of the file's name.
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
        target.pop_back();
    const fs::path file = platform::path_from_utf8(target);
    const fs::path part = platform::path_from_utf8(target + ".part");
    {
        // Binary keeps each line end a single byte on Windows too. The inner block closes the
        // stream before the rename, and a failed flush returns first, so an incomplete list never
        // gets the final name.
        std::ofstream out(part, std::ios::binary);
        for (int i = 0; i < kUniqueNamesEach; ++i)
            out << get_unique_file_name() << '\n';
        if (!out.flush()) return 1;
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    return ec ? 1 : 0;
}

} // namespace quevra::test

int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so a helper runs no tests. The count ensures that argv[2]
    // exists; the flag without a role falls through to the tests.
    if (argc >= 3 && std::string(argv[1]) == quevra::test::kUnitHelperFlag)
        return quevra::test::run_unit_helper(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
