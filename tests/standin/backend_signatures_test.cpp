// The backend stand-in's own signature checks on known answers: the digests
// below were computed with md5sum over the texts the backend signs, so the
// stand-in and the client (tests/unit/signatures_test.cpp) each meet the same
// outside reference rather than each other.

#include "standin/signatures.h"
#include "support/local_time.h"

#include <gtest/gtest.h>

namespace quevra::standin {
namespace {

using test::local_time;

TEST(StandinSignatures, AuthMd5MatchesKnownDigests) {
    const struct {
        const char* tel;
        const char* activity;
        std::vector<std::string> middle;
        const char* date;
        const char* md5; // md5sum of the joined text, given beside it
    } cases[] = {
        // "10001_138000_202_20260305070809_abcdefghijklm"
        {"13800138000", "202", {}, "20260305070809", "bd269e51ae3c11031826f9254b19ac67"},
        // "10001_345678_7_0123456789abcdef0123456789abcdef_mp4_20261216120000_abcdefghijklm"
        {"13912345678",
         "7",
         {"0123456789abcdef0123456789abcdef", "mp4"},
         "20261216120000",
         "035ff7e94a098ec7a46c907ddddc5b2f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expected_auth_md5("10001", c.tel, c.activity, c.middle, c.date, "abcdefghijklm"),
                  c.md5)
            << c.tel;
    // Full-width digits are three bytes each; five characters go, not five
    // bytes: "1_１３８０００_2_d_t".
    EXPECT_EQ(expected_auth_md5("1", "１３８００１３８０００", "2", {}, "d", "t"),
              "54ff45644c4e1320a479c47886290b07");
}

TEST(StandinSignatures, SmsSignMatchesKnownDigestsAroundMidnight) {
    const struct {
        const char* tel;
        std::time_t at;
        const char* md5;
    } cases[] = {
        {"13800138000", local_time(2026, 3, 5, 12, 0, 0),
         "6aa5eb3dbfd28cddab927c9356fa897c"}, // "xyz001380002026.03.05"
        {"13912345678", local_time(2026, 12, 16, 23, 59, 0),
         "600f217c6bb6b8afd7d03b6122a672d3"}, // "xyz123456782026.12.16"
        {"１３８００１３８０００", local_time(2026, 1, 2, 12, 0, 0),
         "c113c1d9b36bc6a6a8e61284ee44af6a"}, // "xyz００１３８０００2026.01.02"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expected_sms_sign("xyz", c.tel, c.at), c.md5) << c.tel;
        EXPECT_TRUE(sms_sign_matches(c.md5, "xyz", c.tel, c.at)) << c.tel;
    }
    // A client on the other side of midnight: yesterday's and tomorrow's
    // signs pass, one from two days away does not.
    const std::time_t noon = local_time(2026, 3, 6, 12, 0, 0);
    EXPECT_TRUE(sms_sign_matches("6aa5eb3dbfd28cddab927c9356fa897c", "xyz", "13800138000", noon));
    EXPECT_FALSE(sms_sign_matches("6aa5eb3dbfd28cddab927c9356fa897c", "xyz", "13800138000",
                                  local_time(2026, 3, 7, 12, 0, 0)));
    EXPECT_FALSE(sms_sign_matches("6aa5eb3dbfd28cddab927c9356fa897c", "xyz", "13800138001", noon));
}

} // namespace
} // namespace quevra::standin
