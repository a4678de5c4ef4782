#include "utils/aes.h"
#include "utils/base64.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

const std::string kIv = "0102030405060708";
const std::string kKey = "1000120213800138";

TEST(Base64, DecodesStandardAlphabetAndSkipsForeignCharacters) {
    EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
    EXPECT_EQ(base64_decode("aGVs\nbG8=\r\n"), "hello");
    EXPECT_EQ(base64_decode("a*G!V-s_b.G8="), "hello")
        << "characters outside the alphabet are skipped";
    EXPECT_EQ(base64_decode("+/+/"), std::string("\xfb\xff\xbf", 3));
    EXPECT_EQ(base64_decode(""), "");
}

TEST(Base64, WrongPaddingFails) {
    for (const char* bad : {"aGVsbG8", "aGVsbG8==", "aGVsbA=", "aGVs=bG8", "a", "aGVsb==="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(Base64, EncodeRoundTrips) {
    for (std::string s : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                          std::string("\0\1\2\3", 4)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
}

TEST(AesString, DecryptsWhatTheBackendEncrypts) {
    const std::string plain =
        R"({"accessKeyId":"STS.a","securityToken":"t","server_time":1,"accessKeySecret":"s"})";
    const auto cipher = aes_encrypt_base64(kIv, kKey, plain);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(aes_string(kIv, kKey, *cipher), plain);
    EXPECT_NE(aes_string("9999999999999999", kKey, *cipher), plain) << "the IV matters";
}

// Encrypts raw blocks without padding, to control the last byte.
std::string raw_blocks(const std::string& blocks) {
    // PKCS#7 adds one full block of 16 x 0x10 to a block-aligned input: drop it
    // by decrypting the known layout instead: encrypt, then cut the last block.
    auto b64 = aes_encrypt_base64(kIv, kKey, blocks);
    auto bytes = base64_decode(*b64);
    return base64_encode(bytes->substr(0, blocks.size()));
}

TEST(AesString, UnpaddingRule) {
    const std::string body(13, 'x');
    // Last byte n drops n bytes; the other padding bytes are not examined.
    EXPECT_EQ(aes_string(kIv, kKey, raw_blocks(body + "ab\x03")), body);
    EXPECT_EQ(aes_string(kIv, kKey, raw_blocks(body + "\x09\x09\x01")), body + "\x09\x09");
    // A last byte of 0, or larger than the plaintext, leaves nothing: failure.
    EXPECT_FALSE(aes_string(kIv, kKey, raw_blocks(body + std::string("ab\0", 3))));
    EXPECT_FALSE(aes_string(kIv, kKey, raw_blocks(body + "ab\x11")));
    EXPECT_FALSE(aes_string(kIv, kKey, raw_blocks(body + "ab\x10"))) << "all bytes removed";
}

TEST(AesString, RefusesMalformedInput) {
    const auto cipher = *aes_encrypt_base64(kIv, kKey, "hello world");
    const auto bytes = *base64_decode(cipher);
    EXPECT_FALSE(aes_string(kIv, kKey, base64_encode(bytes.substr(0, 15))))
        << "not a multiple of 16";
    EXPECT_FALSE(aes_string(kIv, kKey, "")) << "empty";
    EXPECT_FALSE(aes_string(kIv, kKey, "abc")) << "bad Base64";
    EXPECT_FALSE(aes_string(kIv, "short", cipher)) << "key of the wrong size";
}

} // namespace
} // namespace quevra
