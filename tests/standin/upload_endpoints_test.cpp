// The upload side of the stand-in backend: MD5 check, storage credentials and
// the confirmation callback, signed the way the uploader signs them.

#include "support/backend_wire.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>

#include "test_json.h"

#include <openssl/evp.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

namespace quevra::test {
namespace {

constexpr const char* kCheck = "/vendra/video/checkVideoMd5.json";
constexpr const char* kSts = "/vendra/video/getSTSKey.json";
// Besides being requested directly, this path is the tail of the call_back address that the MD5
// check is expected to hand out.
constexpr const char* kCallback = "/vendra/video/uploadCallback.json";

struct Account {
    std::string uid;
    std::string tel;
    std::string activity_id;
};

const Account kZhang{"10001", "13800138000", "101"};

class UploadEndpoints : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test sends requests to
        // a process that did not start.
        const auto err = standin.start();
        ASSERT_FALSE(err) << *err;
    }

    // The running process supplies this value. It is sent as the auth_login field and also goes
    // into auth_md5, so both must come from the same place.
    const std::string& tag() const { return standin.secrets().auth_login; }

    // The order of the fields is part of the request: one refusal case swaps positions 3 and 4,
    // and another reads the date as good[5]. A field inserted before those would shift the
    // indices. The extension is signed along with raw_md5, and a caller can pass another time to
    // get a correctly signed but outdated request.
    WireFields check_fields(const Account& a, const std::string& raw_md5,
                            const std::string& ext = "mp4",
                            std::time_t when = std::time(nullptr)) const {
        // Stamped once, because the date field and the date inside auth_md5 must agree. Two calls
        // to the clock could fall on either side of a tick.
        const std::string date = stamp_at(when);
        return {{"uid", a.uid},
                {"tel", a.tel},
                {"activity_id", a.activity_id},
                {"raw_md5", raw_md5},
                {"extension", ext},
                {"date", date},
                {"auth_login", tag()},
                {"client_info", "clinet_info"},
                {"auth_md5", auth_md5_of(a.uid, a.tel, a.activity_id, {raw_md5, ext}, date, tag())},
                {"video_type", "1"},
                {"is_origin", "1"}};
    }

    // Here auth_md5 has no middle components, unlike in the MD5 check, and the client field is
    // spelt clinet_info. The refusal tests depend on both differences. Positions 3 and 4 are date
    // and auth_login, which one case swaps.
    WireFields sts_fields(const Account& a, std::time_t when = std::time(nullptr)) const {
        const std::string date = stamp_at(when);
        return {{"uid", a.uid},
                {"tel", a.tel},
                {"activity_id", a.activity_id},
                {"date", date},
                {"auth_login", tag()},
                {"clinet_info", "clinet_info"},
                {"auth_md5", auth_md5_of(a.uid, a.tel, a.activity_id, {}, date, tag())}};
    }

    // On the wire activity_id comes before tel here, while auth_md5_of still takes tel first. size
    // must equal file_size, and the date sits at index 13, which a refusal case reads as good[13].
    WireFields callback_fields(const Account& a, const std::string& raw_md5,
                               const std::string& key) const {
        const std::string date = stamp_at(std::time(nullptr));
        return {{"uid", a.uid},
                {"activity_id", a.activity_id},
                {"tel", a.tel},
                {"raw_md5", raw_md5},
                {"md5", md5_of("re-encoded " + raw_md5)},
                {"key", key},
                {"origin_filename", "my clip 01.mp4"},
                {"point", "1"},
                {"file_size", "1048576"},
                {"size", "1048576"},
                {"media_type", "1"},
                {"client_info", "clinet_info"},
                {"duration", "12.35"},
                {"date", date},
                {"auth_md5", auth_md5_of(a.uid, a.tel, a.activity_id, {}, date, tag())},
                {"video_width", "1920"},
                {"video_height", "1080"},
                {"video_type", "1"},
                {"is_origin", "1"},
                {"fps", "30"},
                {"orientation", "-1"}};
    }

    // The MD5 check's answer status (and key, when 0).
    int check(const WireFields& fields, std::string* key = nullptr) {
        // A missing or malformed answer is recorded as a failure and returned as 1, which none of
        // the callers expects: they look for 0, -4 or -80. The key is written only if the answer
        // has one, so otherwise the caller's string keeps its old value.
        const auto r = wire_get(standin.port(), kCheck, fields);
        EXPECT_TRUE(r);
        if (!r) return 1;
        const auto d = parse_json(r->body);
        EXPECT_TRUE(d.IsObject() && d.HasMember("status") && d["status"].IsInt()) << r->body;
        if (!d.IsObject() || !d.HasMember("status")) return 1;
        if (key && d.HasMember("key")) *key = d["key"].GetString();
        return d["status"].GetInt();
    }

    StandinProcess standin;
    // Fixed text gives the same digest in each test, so requests built at different moments still
    // refer to the same content.
    const std::string raw_md5 = md5_of("clip.mp4 contents");
};

// Works on a copy and does not sign again: a changed field goes out with the auth_md5 of the old
// values unless auth_md5 is the field being replaced. An unknown name leaves the request as it
// was.
WireFields with(WireFields f, const std::string& name, const std::string& value) {
    for (auto& field : f) {
        if (field.first == name) field.second = value;
    }
    return f;
}

// Keeps the value and the position, so the spelling of the name is the only difference the backend
// sees.
WireFields renamed(WireFields f, const std::string& from, const std::string& to) {
    for (auto& field : f) {
        if (field.first == from) field.first = to;
    }
    return f;
}

WireFields without(WireFields f, const std::string& name) {
    std::erase_if(f, [&](const auto& field) { return field.first == name; });
    return f;
}

// Both indices must be below the number of fields, as nothing checks them. Names and values move
// together, so only the order is wrong.
WireFields swapped(WireFields f, size_t i, size_t j) {
    std::swap(f[i], f[j]);
    return f;
}

// Returns nothing for malformed text or a length that is not a multiple of 4. The buffer is as
// long as the text, which is more than the 3 bytes written for each 4 characters.
std::optional<std::string> base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock counts padding characters as zero bytes, so they are taken off afterwards.
    // For 8 characters ending in == it returns 6, pad is 2 and 4 bytes remain.
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// AES-128-CBC with PKCS#7 padding checked by OpenSSL.
std::optional<std::string> decrypt(const std::string& key, const std::string& iv,
                                   const std::string& cipher) {
    // The unique_ptr frees the context on the failing return as well as on the good one.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // One block more than the ciphertext, the room OpenSSL asks for when decrypting with padding
    // on.
    std::string out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // AES-128 reads 16 bytes through each of the key and IV pointers whatever the string lengths,
    // so callers must pass at least that many. Bad padding shows up only in the final call, which
    // is why its result decides too.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + n1, &n2) != 1) {
        return std::nullopt;
    }
    // The final call strips the padding. A text of 20 bytes is encrypted as 32: the update gives
    // 16, the final call 4, and the result is cut to 20.
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

TEST_F(UploadEndpoints, CheckIssuesKeyAndCallbackAddress) {
    std::string key;
    ASSERT_EQ(check(check_fields(kZhang, raw_md5, "mov"), &key), 0);
    // The key is made of the activity id, the MD5 and the extension sent, here mov in place of the
    // default mp4.
    EXPECT_EQ(key, "vendra/101/" + raw_md5 + ".mov");

    const auto r = wire_get(standin.port(), kCheck, check_fields(kZhang, raw_md5));
    ASSERT_TRUE(r);
    const auto d = parse_json(r->body);
    EXPECT_EQ(std::string(d["call_back"].GetString()),
              "http://127.0.0.1:" + std::to_string(standin.port()) + kCallback);

    // The activity written as 202.50 is checked under the integer id the client sends.
    const Account fractional{kZhang.uid, kZhang.tel, "202"};
    ASSERT_EQ(check(check_fields(fractional, raw_md5), &key), 0);
    EXPECT_EQ(key, "vendra/202/" + raw_md5 + ".mp4");
}

TEST_F(UploadEndpoints, CheckRefusesWhatDoesNotVerify) {
    const WireFields good = check_fields(kZhang, raw_md5);
    const std::time_t now = std::time(nullptr);
    // Each case departs from a good request in one respect. The cases with another date or uid are
    // built by check_fields and so carry a matching auth_md5: they must fail on the date or the
    // uid itself, not on the signature.
    const struct {
        const char* what;
        WireFields fields;
    } cases[] = {
        {"auth_md5 of another tag",
         with(good, "auth_md5",
              auth_md5_of(kZhang.uid, kZhang.tel, kZhang.activity_id, {raw_md5, "mp4"},
                          good[5].second, "abcdefghijklm"))},
        {"auth_md5 without middle components",
         with(good, "auth_md5",
              auth_md5_of(kZhang.uid, kZhang.tel, kZhang.activity_id, {}, good[5].second, tag()))},
        {"date 20 minutes old", check_fields(kZhang, raw_md5, "mp4", now - 20 * 60)},
        {"date 20 minutes ahead", check_fields(kZhang, raw_md5, "mp4", now + 20 * 60)},
        {"auth_login of another value", with(good, "auth_login", "abcdefghijklm")},
        {"client field spelt as in the credential request",
         renamed(good, "client_info", "clinet_info")},
        {"raw_md5 and extension out of order", swapped(good, 3, 4)},
        {"missing is_origin", without(good, "is_origin")},
        {"video_type 2", with(good, "video_type", "2")},
        {"uid of another user",
         check_fields(Account{"200002", kZhang.tel, kZhang.activity_id}, raw_md5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = wire_get(standin.port(), kCheck, c.fields);
        ASSERT_TRUE(r);
        ASSERT_TRUE(is_refusal(r->body));
        const int status = parse_json(r->body)["status"].GetInt();
        // These two codes have meanings of their own, an activity the user is not in and content
        // already confirmed, so a request that does not verify must not be answered with them.
        EXPECT_NE(status, -4);
        EXPECT_NE(status, -80);
    }
}

TEST_F(UploadEndpoints, CheckOfAnActivityTheUserIsNotInAnswersMinus4) {
    // The request is correctly signed for activity 3030, so membership is the only thing left to
    // refuse it.
    EXPECT_EQ(check(check_fields(Account{kZhang.uid, kZhang.tel, "3030"}, raw_md5)), -4);
}

TEST_F(UploadEndpoints, ConfirmedContentAnswersMinus80InItsActivityOnly) {
    std::string key;
    ASSERT_EQ(check(check_fields(kZhang, raw_md5), &key), 0);
    const auto r = wire_get(standin.port(), kCallback, callback_fields(kZhang, raw_md5, key));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"status\":0}");

    // The content is recognised by its MD5 within one activity: another extension still answers
    // -80, while another activity or another MD5 answers 0.
    EXPECT_EQ(check(check_fields(kZhang, raw_md5)), -80);
    EXPECT_EQ(check(check_fields(kZhang, raw_md5, "mov")), -80);
    EXPECT_EQ(check(check_fields(Account{kZhang.uid, kZhang.tel, "202"}, raw_md5)), 0);
    EXPECT_EQ(check(check_fields(kZhang, md5_of("another clip"))), 0);

    // The callback's spaces travel as '+' and arrive as spaces.
    std::ifstream in(standin.record_file());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[\"origin_filename\",\"my clip 01.mp4\"]"), std::string::npos);
    EXPECT_NE(log.find("origin_filename=my+clip+01.mp4"), std::string::npos);
}

TEST_F(UploadEndpoints, CallbackThatDoesNotVerifyConfirmsNothing) {
    std::string key;
    // The check has to come first, as it issues the key that the callback must bring back.
    ASSERT_EQ(check(check_fields(kZhang, raw_md5), &key), 0);
    const WireFields good = callback_fields(kZhang, raw_md5, key);
    const struct {
        const char* what;
        WireFields fields;
    } cases[] = {
        {"key not issued for this content",
         with(good, "key", "vendra/101/" + md5_of("x") + ".mp4")},
        {"size differs from file_size", with(good, "size", "1048577")},
        {"auth_md5 with the check's middle components",
         with(good, "auth_md5",
              auth_md5_of(kZhang.uid, kZhang.tel, kZhang.activity_id, {raw_md5, "mp4"},
                          good[13].second, tag()))},
        {"uid and activity_id out of order", swapped(good, 0, 1)},
        {"missing orientation", without(good, "orientation")},
        {"client_info of another value", with(good, "client_info", "client_info")},
        {"point of another activity", with(good, "point", "21")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = wire_get(standin.port(), kCallback, c.fields);
        ASSERT_TRUE(r);
        EXPECT_TRUE(is_refusal(r->body));
        // Asked after each refusal: had the callback been counted, this would answer -80 instead
        // of 0.
        EXPECT_EQ(check(check_fields(kZhang, raw_md5)), 0);
    }
    // Re-checking replaced the issued key with the same one; the good callback still counts.
    ASSERT_TRUE(wire_get(standin.port(), kCallback, good));
    EXPECT_EQ(check(check_fields(kZhang, raw_md5)), -80);
}

TEST_F(UploadEndpoints, CredentialsDecryptToTheFourMembers) {
    // The expected key text is uid, activity_id and tel joined and cut to 16 characters. 10001,
    // 101 and 13800138000 give 1000110113800138000, of which 1000110113800138 is kept.
    const struct {
        Account account;
        std::string key_text;
    } cases[] = {
        {kZhang, "1000110113800138"},
        {Account{"200002", "13912345678", "3030"}, "2000023030139123"},
    };
    std::set<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_text);
        const auto r = wire_get(standin.port(), kSts, sts_fields(c.account));
        ASSERT_TRUE(r);
        const auto d = parse_json(r->body);
        ASSERT_TRUE(d.IsObject() && d["status"].GetInt() == 0) << r->body;
        const auto cipher = base64_decode(d["result"].GetString());
        ASSERT_TRUE(cipher);
        // CBC output comes in whole blocks of 16 bytes. A remainder would point to the base64 step
        // and not to the key.
        EXPECT_EQ(cipher->size() % 16, 0u);
        const auto plain = decrypt(c.key_text, standin.secrets().sts_iv, *cipher);
        ASSERT_TRUE(plain) << "does not decrypt with the key text and IV";
        const auto creds = parse_json(*plain);
        ASSERT_TRUE(creds.IsObject()) << *plain;
        const std::string id = creds["accessKeyId"].GetString();
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(id.rfind("STS.", 0), 0u) << id;
        EXPECT_GT(creds["securityToken"].GetStringLength(), 0u);
        EXPECT_GT(creds["accessKeySecret"].GetStringLength(), 0u);
        EXPECT_TRUE(creds["server_time"].IsInt64());
        ids.insert(id);
    }
    // The set drops duplicates, so two requests with the same id would leave a size of 1.
    EXPECT_EQ(ids.size(), 2u) << "every request gets fresh credentials";
}

TEST_F(UploadEndpoints, CredentialRequestRefusesWhatDoesNotVerify) {
    const WireFields good = sts_fields(kZhang);
    // The case with the other activity is signed correctly, so it fails on membership. The one
    // with another date keeps the current date field and puts a signature made for an hour earlier
    // beside it.
    const struct {
        const char* what;
        WireFields fields;
    } cases[] = {
        {"client field spelt as in the MD5 check", renamed(good, "clinet_info", "client_info")},
        {"auth_md5 of another date",
         with(good, "auth_md5",
              auth_md5_of(kZhang.uid, kZhang.tel, kZhang.activity_id, {},
                          stamp_at(std::time(nullptr) - 3600), tag()))},
        {"date and auth_login out of order", swapped(good, 3, 4)},
        {"missing auth_login", without(good, "auth_login")},
        {"activity the user is not in", sts_fields(Account{kZhang.uid, kZhang.tel, "3030"})},
        // 7 + 5 + 11 digits give a key text of 13 characters: no AES key.
        {"key text shorter than 16", sts_fields(Account{"7", "13700000007", "5"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = wire_get(standin.port(), kSts, c.fields);
        ASSERT_TRUE(r);
        EXPECT_TRUE(is_refusal(r->body));
    }
}

} // namespace
} // namespace quevra::test
