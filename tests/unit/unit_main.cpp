// The unit tests' program: GoogleTest's, unless a test started it as a helper
// process (`unit_tests --helper ROLE`, parameters on standard input).
#include "unit_helpers.h"

#include <gtest/gtest.h>

#include <string>

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == quevra::test::kUnitHelperFlag)
        return quevra::test::run_unit_helper(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
