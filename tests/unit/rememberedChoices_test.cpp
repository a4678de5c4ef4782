// The choices kept between starts: what comes back, what is dropped, and that
// the file is the owner's alone.
#include "core/rememberedChoices.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quevra {
namespace {

namespace fs = std::filesystem;

class RememberedChoicesTest : public ::testing::Test {
  protected:
    void SetUp() override { file = remembered_choices_file(dir / "settings.conf"); }
    std::string content() const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    const test::TempFolder folder{"quevra-choices"};
    const fs::path dir = folder.path();
    fs::path file;
};

TEST_F(RememberedChoicesTest, ComeBackAsSavedInAnOwnerOnlyFileBesideTheSettings) {
    EXPECT_EQ(file, dir / "window-state.conf");
    EXPECT_EQ(load_remembered_choices(file), RememberedChoices{}) << "no file: nothing offered";
    const RememberedChoices c{"13800138000",        "202.50", "22", "花絮",
                              "/素材/赛道 = 终点 ", 3,        4,    true};
    ASSERT_TRUE(save_remembered_choices(file, c));
    EXPECT_EQ(load_remembered_choices(file), c);
    EXPECT_FALSE(platform::is_shared_with_others(file));
#ifndef _WIN32 // Windows has an access list, checked above, instead of mode bits
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(RememberedChoicesTest, ValuesThatDoNotFitAreDropped) {
    // Lines ended either way: a Windows editor saves CR LF.
    std::ofstream(file, std::ios::binary)
        << "create=0\nup_loader=abc\r\nsms_code=123456\nnonsense\nauto_rotate=yes\n"
           "folder=/a\nfolder=/b\r\n";
    const RememberedChoices c = load_remembered_choices(file);
    EXPECT_FALSE(c.create);
    EXPECT_FALSE(c.up_loader);
    EXPECT_FALSE(c.autoRotate);
    EXPECT_EQ(c.folder, "/b") << "the last line of a name counts";

    // A folder name with a line break would forge the next line: not kept.
    ASSERT_TRUE(
        save_remembered_choices(file, {"1", "2", "3", "正片", "/x\ncreate=9", 1, 1, false}));
    EXPECT_EQ(content().find("/x"), std::string::npos) << content();
    EXPECT_EQ(load_remembered_choices(file).create, 1);
}

} // namespace
} // namespace quevra
