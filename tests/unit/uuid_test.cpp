/*
 * Checks the identifiers from get_uuid and the file names from get_unique_file_name, first for
 * their shape and then for uniqueness. Within one process the proof is order: the time stamp
 * decoded from each UUID must exceed the one before. Across processes, helper runs write their
 * names to files, and the parent gathers them into one set to find repeats.
 */
#include "utils/uuid.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_folder.h"
#include "unit_helpers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quevra {
namespace {

namespace fs = std::filesystem;

// 60-bit time stamp of a version-1 UUID text with underscores.
std::uint64_t uuid_time(const std::string& u) {
    const std::uint64_t low = std::stoull(u.substr(0, 8), nullptr, 16);
    const std::uint64_t mid = std::stoull(u.substr(9, 4), nullptr, 16);
    // Position 14 holds the version digit, which is not part of the time, so reading starts at 15.
    // For 00000002_0001_1003 the result is (3 << 48) | (1 << 32) | 2.
    const std::uint64_t hi = std::stoull(u.substr(15, 3), nullptr, 16);
    return (hi << 48) | (mid << 32) | low;
}

TEST(Uuid, CanonicalVersionOneWithUnderscores) {
    const std::string u = get_uuid();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_TRUE(std::regex_match(
        u, std::regex("[0-9a-f]{8}_[0-9a-f]{4}_1[0-9a-f]{3}_[89ab][0-9a-f]{3}_[0-9a-f]{12}")))
        << u;
}

TEST(Uuid, TimeStampStrictlyIncreasesWithinAProcess) {
    std::string prev = get_uuid();
    for (int i = 0; i < 20000; ++i) {
        const std::string next = get_uuid();
        // Equal stamps fail too, so calls made faster than the clock ticks must still give rising
        // values.
        ASSERT_GT(uuid_time(next), uuid_time(prev)) << prev << " then " << next;
        prev = next;
    }
}

TEST(UniqueFileName, MillisecondsThenUuid) {
    const std::string a = get_unique_file_name();
    const std::string b = get_unique_file_name();
    // 13 digits of milliseconds, one underscore and the 36 characters of the UUID make 50.
    EXPECT_EQ(a.size(), 50u);
    EXPECT_TRUE(
        std::regex_match(a, std::regex("[1-9][0-9]{12}_[0-9a-f]{8}(_[0-9a-f]{4}){3}_[0-9a-f]{12}")))
        << a;
    EXPECT_NE(a, b);
}

TEST(UniqueFileName, NoTwoProcessesGetTheSameName) {
    constexpr int kProcs = 4;
    const test::TempFolder dir("quevra-uuid");
    platform::ChildProcesses children;
    std::vector<fs::path> outputs;
    for (int p = 0; p < kProcs; ++p) {
        outputs.push_back(dir / ("names-" + std::to_string(p)));
        auto started =
            children.spawn(platform::self_executable(), {test::kUnitHelperFlag, test::kUniqueNames},
                           platform::utf8_of(outputs.back()));
        ASSERT_TRUE(started) << started.error();
    }
    // A repeated line adds to total but not to seen.
    std::set<std::string> seen;
    size_t total = 0;
    for (const fs::path& out : outputs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(out)) << "a helper wrote no names";
        std::ifstream in(out, std::ios::binary);
        for (std::string line; std::getline(in, line); ++total)
            seen.insert(line);
    }
    // Without this count, empty output files would pass the check below with 0 equal to 0.
    EXPECT_EQ(total, static_cast<size_t>(kProcs * test::kUniqueNamesEach));
    EXPECT_EQ(seen.size(), total) << "duplicate names across processes";
}

} // namespace

} // namespace quevra
