#include "backend/backendConfig.h"
#include "common/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quevra {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quevra-settings-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    const std::map<std::string, std::string> good_ = {
        {"host", "127.0.0.1"}, {"port", "8080"}, {"auth_login", "abcdefghijklm"},
        {"sms_sign_prefix", "xyz"}, {"sts_iv", "0102030405060708"}};
};

TEST_F(SettingsFile, SavedOwnerOnlyAndReadBack) {
    const fs::path file = dir_ / "cfg" / "settings.conf";
    ASSERT_FALSE(Settings::save(file, good_));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto s = Settings::load(file);
    ASSERT_TRUE(s) << s.error();
    auto cfg = backend::backend_config(*s);
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->host, "127.0.0.1");
    EXPECT_EQ(cfg->port, 8080);
    EXPECT_EQ(cfg->sts_iv, "0102030405060708");
    EXPECT_EQ(s->detector().value(), "local") << "default detector";
}

TEST_F(SettingsFile, MissingOrMalformedSettingNamesSettingAndFile) {
    const fs::path file = dir_ / "settings.conf";
    const struct {
        std::string name, value; // value "" = remove
    } cases[] = {
        {"host", ""}, {"host", "http://x"}, {"auth_login", ""}, {"auth_login", "ABCDEFGHIJKLM"},
        {"auth_login", "abc"}, {"sms_sign_prefix", "xy1"}, {"sts_iv", "01020304050607"},
        {"sts_iv", "abcdefghijklmnop"}, {"port", "0"}, {"port", "80x"},
    };
    for (const auto& c : cases) {
        auto values = good_;
        if (c.value.empty()) values.erase(c.name);
        else values[c.name] = c.value;
        ASSERT_FALSE(Settings::save(file, values));
        auto cfg = backend::backend_config(*Settings::load(file));
        ASSERT_FALSE(cfg) << c.name << "=" << c.value;
        EXPECT_NE(cfg.error().find("\"" + c.name + "\""), std::string::npos) << cfg.error();
        EXPECT_NE(cfg.error().find(file.string()), std::string::npos) << cfg.error();
        if (!c.value.empty()) {
            std::string text = cfg.error();
            text.erase(text.find(file.string()), file.string().size());
            EXPECT_EQ(text.find(c.value), std::string::npos) << "values are not echoed: " << text;
        }
    }
}

TEST_F(SettingsFile, OutageLimitDefaultsToHalfAnHour) {
    const fs::path file = dir_ / "settings.conf";
    const struct {
        const char* value; // "" = absent
        std::optional<long> seconds;
    } cases[] = {
        {"", 1800}, {"5", 5}, {"0", std::nullopt}, {"-3", std::nullopt}, {"30m", std::nullopt}};
    for (const auto& c : cases) {
        auto values = good_;
        if (*c.value) values["outage_limit"] = c.value;
        ASSERT_FALSE(Settings::save(file, values));
        const auto limit = Settings::load(file)->outage_limit_seconds();
        if (c.seconds) {
            EXPECT_EQ(limit.value(), *c.seconds) << c.value;
        } else {
            ASSERT_FALSE(limit) << c.value;
            EXPECT_NE(limit.error().find("\"outage_limit\""), std::string::npos) << limit.error();
        }
    }
}

TEST_F(SettingsFile, UnreadableOrSyntacticallyBrokenFile) {
    auto missing = Settings::load(dir_ / "none.conf");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.conf"), std::string::npos);

    fs::create_directories(dir_);
    std::ofstream(dir_ / "bad.conf") << "# comment\n\nhost = h\nthis line has no equals\n";
    auto bad = Settings::load(dir_ / "bad.conf");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("line 4"), std::string::npos) << bad.error();
}

} // namespace
} // namespace quevra
