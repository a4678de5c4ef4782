/*
 * Writes settings files into a temporary folder, loads them and checks the values or the error
 * text. Refusal happens in two stages: Settings::load and Settings::parse turn down a file that
 * cannot be read or has a broken line, and backend_config and the accessors judge single values
 * later. A bad value therefore does not stop loading and shows when it is asked for. Error texts
 * name the file, line or setting concerned.
 */
#include "backend/backendConfig.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quevra {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
  protected:
    test::TempFolder tmp_{"quevra-settings"};
    // Members are initialised in the order they are declared, so tmp_ has to stand above the path
    // taken from it.
    const fs::path dir_ = tmp_.path();
    // A set that backend_config accepts. Tests copy it and change one entry, so an error can be
    // traced to that entry.
    const std::map<std::string, std::string> good_ = {{"host", "127.0.0.1"},
                                                      {"port", "8080"},
                                                      {"auth_login", "abcdefghijklm"},
                                                      {"sms_sign_prefix", "xyz"},
                                                      {"sts_iv", "0102030405060708"}};
};

TEST_F(SettingsFile, SavedOwnerOnlyAndReadBack) {
    const fs::path file = dir_ / "cfg" / "settings.conf";
    // Nothing has made the cfg folder yet, so save() has to create it.
    ASSERT_TRUE(Settings::save(file, good_));
    EXPECT_FALSE(platform::is_shared_with_others(file));
#ifndef _WIN32 // Windows has an access list, checked above, instead of mode bits
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    auto s = Settings::load(file);
    ASSERT_TRUE(s) << s.error();
    auto cfg = backend::backend_config(*s);
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->host, "127.0.0.1");
    EXPECT_EQ(cfg->port, 8080);
    EXPECT_EQ(cfg->sts_iv, "0102030405060708");
    // good_ sets no detector, so this value comes from the accessor.
    EXPECT_EQ(s->detector().value(), "local") << "default detector";
}

TEST_F(SettingsFile, MissingOrMalformedSettingNamesSettingAndFile) {
    const fs::path file = dir_ / "settings.conf";
    // The values sit close to accepted ones to show one rule each: auth_login of the right length
    // but in capitals, then too short; sts_iv with 14 digits in place of 16, then 16 characters
    // that are not digits; a port with a trailing letter.
    const struct {
        std::string name, value; // value "" = remove
    } cases[] = {
        {"host", ""},
        {"host", "http://x"},
        {"auth_login", ""},
        {"auth_login", "ABCDEFGHIJKLM"},
        {"auth_login", "abc"},
        {"sms_sign_prefix", "xy1"},
        {"sts_iv", "01020304050607"},
        {"sts_iv", "abcdefghijklmnop"},
        {"port", "0"},
        {"port", "80x"},
    };
    for (const auto& c : cases) {
        auto values = good_;
        if (c.value.empty())
            values.erase(c.name);
        else
            values[c.name] = c.value;
        ASSERT_TRUE(Settings::save(file, values));
        // Each of these files is well formed, so loading works and the refusal comes from
        // backend_config.
        auto cfg = backend::backend_config(*Settings::load(file));
        ASSERT_FALSE(cfg) << c.name << "=" << c.value;
        // The name is searched with its quotes, so a match inside the path or another word does
        // not count.
        EXPECT_NE(cfg.error().find("\"" + c.name + "\""), std::string::npos) << cfg.error();
        EXPECT_NE(cfg.error().find(file.string()), std::string::npos) << cfg.error();
        if (!c.value.empty()) {
            // The path is cut out before the search because the name of the temporary folder may
            // contain a short value such as "0" by chance.
            std::string text = cfg.error();
            text.erase(text.find(file.string()), file.string().size());
            EXPECT_EQ(text.find(c.value), std::string::npos) << "values are not echoed: " << text;
        }
    }
}

// An absent setting gives 1800 seconds. "30m" is refused as a whole and not read as 30, so a unit
// the setting does not know cannot pass as seconds.
TEST_F(SettingsFile, OutageLimitDefaultsToHalfAnHour) {
    const fs::path file = dir_ / "settings.conf";
    const struct {
        const char* value; // "" = absent
        std::optional<long> seconds;
    } cases[] = {
        {"", 1800}, {"5", 5}, {"0", std::nullopt}, {"-3", std::nullopt}, {"30m", std::nullopt}};
    for (const auto& c : cases) {
        auto values = good_;
        // An empty string has the terminator as its first character, so the setting is left out of
        // the file.
        if (*c.value) values["outage_limit"] = c.value;
        ASSERT_TRUE(Settings::save(file, values));
        const auto limit = Settings::load(file)->outage_limit_seconds();
        if (c.seconds) {
            EXPECT_EQ(limit.value(), *c.seconds) << c.value;
        } else {
            ASSERT_FALSE(limit) << c.value;
            EXPECT_NE(limit.error().find("\"outage_limit\""), std::string::npos) << limit.error();
        }
    }
}

// upload_limit is written in millions of bytes and may have decimals: 2.5 gives 2500000.
// watch_settle_seconds takes whole numbers only, so the same 2.5 is refused there. Zero is valid
// for the first and out of range for the second.
TEST_F(SettingsFile, LiveEventSettingsHaveDefaultsAndBounds) {
    const fs::path file = dir_ / "settings.conf";
    const struct {
        const char* name;
        const char* value; // "" = absent
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"upload_limit", "", 0},
        {"upload_limit", "0", 0},
        {"upload_limit", "20", 20000000},
        {"upload_limit", "2.5", 2500000},
        {"upload_limit", " 8 ", 8000000},
        {"upload_limit", "-1", std::nullopt},
        {"upload_limit", "20MB", std::nullopt},
        {"upload_limit", "1e3", std::nullopt},
        {"upload_limit", "100001", std::nullopt},
        {"watch_settle_seconds", "", 5},
        {"watch_settle_seconds", "1", 1},
        {"watch_settle_seconds", "0", std::nullopt},
        {"watch_settle_seconds", "3601", std::nullopt},
        {"watch_settle_seconds", "2.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        auto values = good_;
        if (*c.value) values[c.name] = c.value;
        ASSERT_TRUE(Settings::save(file, values));
        const auto settings = Settings::load(file);
        ASSERT_TRUE(settings) << settings.error();
        // The two accessors return different types, so each needs its own branch; the seconds are
        // cast to compare with the shared expected column.
        const bool limit = std::string(c.name) == "upload_limit";
        if (limit) {
            const auto v = settings->upload_limit_bytes();
            // Success has to match the table in both directions, and stopping here on a mismatch
            // keeps the reads of the value and of expected below valid.
            ASSERT_EQ(v.ok(), c.expected.has_value()) << (v ? "" : v.error());
            if (v) {
                EXPECT_EQ(*v, *c.expected);
            } else {
                EXPECT_NE(v.error().find("\"upload_limit\""), std::string::npos) << v.error();
            }
        } else {
            const auto v = settings->watch_settle_seconds();
            ASSERT_EQ(v.ok(), c.expected.has_value()) << (v ? "" : v.error());
            if (v) {
                EXPECT_EQ(static_cast<std::uint64_t>(*v), *c.expected);
            }
        }
    }
}

TEST_F(SettingsFile, UnreadableOrSyntacticallyBrokenFile) {
    auto missing = Settings::load(dir_ / "none.conf");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.conf"), std::string::npos);

    fs::create_directories(dir_);
    // The comment and the blank line count too, which puts the line without an equals sign at
    // number 4, as an editor would show it.
    std::ofstream(dir_ / "bad.conf") << "# comment\n\nhost = h\nthis line has no equals\n";
    auto bad = Settings::load(dir_ / "bad.conf");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("line 4"), std::string::npos) << bad.error();
}

// Notepad starts UTF-8 files with a byte order mark, which once became part of
// the first name. A NUL or other control character would cut a value short at
// the C interfaces it reaches, so such a line is refused, by number, without
// its value.
TEST_F(SettingsFile, ByteOrderMarkAndControlCharacters) {
    using namespace std::string_literals;
    // The carriage return before each line feed belongs to the line ending and is dropped, so port
    // reads as 81. A carriage return inside a line is refused, as the last case below shows.
    auto bom = Settings::parse("\xEF\xBB\xBFhost = h\r\nport = 81\r\n", "s.conf");
    ASSERT_TRUE(bom) << bom.error();
    EXPECT_EQ(bom->host().value(), "h");
    EXPECT_EQ(bom->port().value(), 81);

    // The s suffix on the first text keeps what follows the NUL; from a plain literal the string
    // would end there and hold no NUL at all. secret is a part of the refused line that the error
    // must not repeat.
    const struct {
        std::string text;
        const char* line;
        const char* secret;
    } refused[] = {
        {"host = h\nauth_login = abcdef\0ghijklm\n"s, "line 2", "abcdef"},
        {"# note\n\nhost = exa\x01mple\n", "line 3", "exa"},
        {"host\x7f = h\n", "line 1", "host"},
        {"host = h\rsts_iv = 0102030405060708\n", "line 1", "0102"},
    };
    for (const auto& r : refused) {
        auto s = Settings::parse(r.text, "s.conf");
        ASSERT_FALSE(s) << r.line;
        EXPECT_NE(s.error().find(r.line), std::string::npos) << s.error();
        EXPECT_NE(s.error().find("s.conf"), std::string::npos) << s.error();
        EXPECT_EQ(s.error().find(r.secret), std::string::npos) << s.error();
    }
}

// Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
// does so here. A load that opened it that way would hang the test instead of failing it.
TEST_F(SettingsFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    fs::create_directories(dir_ / "folder.conf");
    std::vector<fs::path> refused{dir_ / "folder.conf"};
#ifdef _WIN32
    refused.push_back("NUL"); // Windows has no FIFOs; links need a privilege there
#else
    ASSERT_EQ(::mkfifo((dir_ / "fifo.conf").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "fifo.conf", dir_ / "link.conf");
    // The link leads to the FIFO, so the type of its target has to be judged, and /dev/null is a
    // character device.
    refused.insert(refused.end(), {dir_ / "fifo.conf", dir_ / "link.conf", fs::path("/dev/null")});
#endif
    for (const fs::path& file : refused) {
        auto s = Settings::load(file);
        ASSERT_FALSE(s) << file;
        // The whole message is compared, so each kind of file is refused for its type and not
        // through some later read error.
        EXPECT_EQ(s.error(), "settings file " + file.string() + " is not a regular file");
    }
#ifndef _WIN32
    // A link to a regular file is followed.
    ASSERT_TRUE(Settings::save(dir_ / "real.conf", good_));
    // Links as such are allowed: what counts is that the target is a regular file.
    fs::create_symlink(dir_ / "real.conf", dir_ / "to-real.conf");
    auto linked = Settings::load(dir_ / "to-real.conf");
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked->host().value(), "127.0.0.1");
#endif
}

// The limit is 1024 * 1024 bytes and a file of exactly that size still loads. The padding is made
// of comment lines, so size alone can be the reason for a refusal.
TEST_F(SettingsFile, FileFarLargerThanSettingsIsRefused) {
    fs::create_directories(dir_);
    std::string text = "host = h\n";
    while (text.size() <= 1024 * 1024)
        text += "# a comment line that pads the file\n";
    std::ofstream(dir_ / "big.conf", std::ios::binary) << text;
    auto big = Settings::load(dir_ / "big.conf");
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("larger than"), std::string::npos) << big.error();

    // Cutting to one byte under the limit and adding a line feed gives exactly 1048576 bytes. The
    // cut falls inside a comment line, so the text stays valid.
    text.resize(1024 * 1024 - 1);
    text += "\n";
    std::ofstream(dir_ / "full.conf", std::ios::binary | std::ios::trunc) << text;
    auto full = Settings::load(dir_ / "full.conf");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->host().value(), "h");
}

} // namespace
} // namespace quevra
