/*
 * Checks the exact text that each signature is made from. Expected values go through md5_string
 * instead of being written as digests, so the joined string stays readable and the hash itself is
 * not under test. Fixed times come from local_time, which keeps the results independent of the day
 * of the run.
 */
#include "support/local_time.h"
#include "utils/md5.h"
#include "utils/signatures.h"

#include <gtest/gtest.h>

#include <regex>

namespace quevra {
namespace {

using test::local_time;

TEST(Signatures, DateStampIsFourteenZeroPaddedDigits) {
    EXPECT_EQ(date_stamp(local_time(2026, 3, 5, 7, 8, 9)), "20260305070809");
    // The call without an argument has no fixed answer, so only its shape is checked; regex_match
    // must cover the whole string, so a fifteenth character would fail.
    EXPECT_TRUE(std::regex_match(date_stamp(), std::regex("[0-9]{14}")));
}

TEST(Signatures, AuthMd5JoinsComponentsWithTheLastSixPhoneDigits) {
    EXPECT_EQ(auth_md5("10001", "13800138000", 202, {}, "20260305070809", "abcdefghijklm"),
              md5_string("10001_138000_202_20260305070809_abcdefghijklm"));
    // Extra parts stand between the number and the stamp, in their given order. With an empty
    // list, as above, no empty field is left between two underscores.
    EXPECT_EQ(auth_md5("10001", "13912345678", 7, {"0123456789abcdef0123456789abcdef", "mp4"},
                       "20261216120000", "abcdefghijklm"),
              md5_string("10001_345678_7_0123456789abcdef0123456789abcdef_mp4_20261216120000_"
                         "abcdefghijklm"));
}

TEST(Signatures, SmsSignUsesLastEightDigitsAndPaddedDate) {
    EXPECT_EQ(sms_sign("xyz", "13800138000", local_time(2026, 3, 5, 12, 0, 0)),
              md5_string("xyz00138000"
                         "2026.03.05"));
    EXPECT_EQ(sms_sign("xyz", "13912345678", local_time(2026, 12, 16, 23, 59, 0)),
              md5_string("xyz12345678"
                         "2026.12.16"));
}

TEST(Signatures, PhoneDigitsCountCharactersNotBytes) {
    // Full-width digits pass the phone check; they are three bytes each.
    const std::string tel = "１３８００１３８０００";
    // Six of these digits are 18 bytes. Cutting six bytes instead would leave just two digits.
    EXPECT_EQ(auth_md5("1", tel, 2, {}, "d", "t"), md5_string("1_１３８０００_2_d_t"));
    EXPECT_EQ(sms_sign("xyz", tel, local_time(2026, 1, 2, 12, 0, 0)),
              md5_string("xyz００１３８０００2026.01.02"));
}

} // namespace
} // namespace quevra
