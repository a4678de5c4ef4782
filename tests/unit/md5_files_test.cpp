/*
 * Checks the MD5 digests, file sizes and folder creation of the files and md5 helpers against real
 * files in a temporary folder. Both suites are aliases of one fixture, and its write() makes the
 * input files and returns their paths. String digests are first pinned to known values, and the
 * file digests are then compared with those values or with md5_string of the same bytes. Missing
 * files and paths blocked by a file check how failures are reported.
 */
#include "support/temp_folder.h"
#include "utils/files.h"
#include "utils/md5.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace quevra {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        // The unnamed stream closes at the end of this statement, so the content is on file before
        // the caller reads the path.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    test::TempFolder tmp_{"quevra-md5"};
    // Must stay below tmp_: members are initialised in declaration order, and this one reads tmp_.
    const fs::path dir_ = tmp_.path();
};

using Md5 = TempDir;
using Folders = TempDir;

TEST_F(Md5, KnownDigests) {
    EXPECT_EQ(md5_string(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_string("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // "中" is the three UTF-8 bytes E4 B8 AD.
    EXPECT_EQ(md5_string("中"), md5_string(std::string("\xe4\xb8\xad")));
    EXPECT_EQ(md5_string("中"), "aed1dfbc31703955e64806b799b67645");

    EXPECT_EQ(*md5_file(write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(*md5_file(write("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Md5, FileDigestEqualsDigestOfContentAcrossPieceBoundaries) {
    // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
    std::mt19937 rng(7);
    // The sizes sit on and beside powers of two: 262144 is 256 * 1024 and 262145 leaves one byte
    // over. 1000003 is three such blocks and 213571 bytes more.
    for (size_t size :
         {size_t{1023}, size_t{1024}, size_t{262144}, size_t{262145}, size_t{1000003}}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        EXPECT_EQ(*md5_file(write("f" + std::to_string(size), data)), md5_string(data)) << size;
    }
}

TEST_F(Md5, MissingOrUnreadableFileIsAnErrorNamingThePath) {
    const auto missing = md5_file(dir_ / "nope.mp4");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("nope.mp4"), std::string::npos);
    EXPECT_FALSE(md5_file(dir_)) << "a folder cannot be hashed";
}

TEST_F(Md5, FileSizeFromMetadata) {
    EXPECT_EQ(quevra::file_size(write("five", "12345")), 5u);
    EXPECT_EQ(quevra::file_size(write("zero", "")), 0u);
    ::testing::internal::CaptureStdout();
    // A missing file also yields 0, like an empty one; only the printed reason tells them apart.
    EXPECT_EQ(quevra::file_size(dir_ / "missing"), 0u);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("missing"), std::string::npos)
        << "the reason goes to the diagnostic output";
}

TEST_F(Folders, MkdirRecursive1) {
    const fs::path deep = dir_ / "a" / "b";
    ASSERT_TRUE(mkdir_recursive_1(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(mkdir_recursive_1(deep)) << "an existing folder is fine";

    const fs::path file = write("plain", "x");
    EXPECT_TRUE(mkdir_recursive_1(file)) << "an existing file of that name is left alone";
    EXPECT_TRUE(fs::is_regular_file(file));

    const auto blocked = mkdir_recursive_1(file / "below");
    ASSERT_FALSE(blocked) << "a file in the way of a parent is a failure";
    EXPECT_NE(blocked.error().find("plain"), std::string::npos) << blocked.error();
}

TEST_F(Folders, MkdirRecursiveToleratesExistingFolder) {
    ASSERT_TRUE(mkdir_recursive(dir_ / "x" / "y" / "z"));
    EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y" / "z"));
    EXPECT_TRUE(mkdir_recursive(dir_ / "x" / "y"));
    write("f", "");
    // Unlike mkdir_recursive_1, which accepts an existing file above, this one reports failure.
    EXPECT_FALSE(mkdir_recursive(dir_ / "f"));
}

} // namespace
} // namespace quevra
