/*
 * Hands literal answer texts to the backend parsers and compares the fields, outcomes and error
 * texts that come back, so no server is needed. The check, SMS, list and STS parsers each get
 * usable answers first and then answers broken in one way at a time. The STS tests build their own
 * ciphertext from sts_key_text and kCfg, the same inputs parseStsAnswer is given, so both sides
 * have to agree on the key. The last two tests go the other way: they classify the reply to a
 * confirmation and pin the exact query text that a confirmation sends.
 */
#include "backend/activityList.h"
#include "backend/checkMD5.h"
#include "backend/confirmation.h"
#include "backend/getAliSTS.h"
#include "backend/pointList.h"
#include "backend/smsCode.h"
#include "utils/aes.h"
#include "utils/json.h"
#include "utils/query.h"

#include <gtest/gtest.h>

namespace quevra::backend {
namespace {

// A status of 0, -80 or -4 comes through unchanged. The other values here, such as -1, 7, 1.5, the
// text "0" and null, become -10000, and the parse still succeeds. A caller therefore has to look
// at status even when it gets a result.
TEST(CheckAnswer, StatusTable) {
    const struct {
        const char* body;
        int status;
    } rows[] = {
        {R"({"status":0,"key":"k","call_back":"http://h/cb"})", 0},
        {R"({"status":-80})", -80},
        {R"({"status":-4,"key":"k"})", -4},
        {R"({"status":-1})", -10000},
        {R"({"status":7})", -10000},
        {R"({"status":1.5})", -10000},
        {R"({"status":"0","key":"k","call_back":"c"})", -10000},
        {R"({"status":null})", -10000},
    };
    for (const auto& r : rows) {
        auto res = parseCheckAnswer(r.body);
        ASSERT_TRUE(res) << r.body;
        EXPECT_EQ(res->status, r.status) << r.body;
    }
    // Row 0 is the one with both a key and an address, so it has to stay first in the table.
    auto ok = parseCheckAnswer(rows[0].body);
    EXPECT_EQ(ok->key, "k");
    EXPECT_EQ(ok->call_back, "http://h/cb");
}

// These give no result at all, unlike a strange status, which is mapped to -10000. Status must be
// a member of the top-level object, and status 0 needs both key and call_back: the fifth text
// lacks the key, the sixth the address.
TEST(CheckAnswer, FailuresReachTheCaller) {
    for (const char* bad : {"", "<html>500</html>", "[0]", R"({"result":{"status":0}})",
                            R"({"status":0,"call_back":"x"})", R"({"status":0,"key":"k"})",
                            "{\"status\":0,\"key\":\"\xff\"}"})
        EXPECT_FALSE(parseCheckAnswer(bad)) << bad;
}

// The key names the object and the address goes into a request line and a Host
// header as it is: an empty key would address the bucket, a line break in the
// address would add a header of the backend's choosing.
TEST(CheckAnswer, RefusesKeysAndAddressesThatCannotBeUsed) {
    // JsonWriter builds the text because a backslash or line break pasted in raw would make the
    // JSON itself invalid, and the row would then be refused for the wrong reason.
    const auto answer = [](const std::string& key, const std::string& call_back) {
        JsonWriter w;
        w.start_object().key("status").int64(0).key("key").string(key);
        w.key("call_back").string(call_back).end_object();
        return w.text();
    };
    const struct {
        std::string key, call_back;
        bool usable;
    } rows[] = {
        {"活动/a b.mp4", "http://cb.example.com:8080/v/cb?x=1", true},
        {std::string(1023, 'k'), "http://[::1]/cb", true},
        {"", "http://h/cb", false},
        {"/abs.mp4", "http://h/cb", false},
        {"\\abs.mp4", "http://h/cb", false},
        {std::string(1024, 'k'), "http://h/cb", false},
        {"k", "/cb", false},
        {"k", "cb", false},
        {"k", "http://h\r\nX-Injected: 1/cb", false},
        {"k", "http://h/c b", false},
        {"k", std::string("http://h/c\0b", 12), false},
        {"k", "http://h/c\tb", false},
        {"k", "http://ex ample/cb", false},
    };
    for (const auto& r : rows) {
        auto res = parseCheckAnswer(answer(r.key, r.call_back));
        // The key is cut to 20 bytes to keep the rows with long keys readable when they fail.
        EXPECT_EQ(static_cast<bool>(res), r.usable) << r.key.substr(0, 20) << " " << r.call_back;
    }
}

// The flag in UserId tells whether the uid was a JSON number (10001 gives true) or text ("u7"
// gives false); its digits are kept as text either way.
TEST(SmsAnswer, ReadsFieldsAndRefusesIncompleteAnswers) {
    auto ok = parseSmsAnswer(R"({"result":{"uid":10001,"code":"123456","name":"张三"}})");
    ASSERT_EQ(ok.outcome, SmsAnswer::Outcome::Ok);
    EXPECT_EQ(ok.uid, (UserId{"10001", true}));
    EXPECT_EQ(ok.code, "123456");
    EXPECT_EQ(ok.name, "张三");

    auto text_uid = parseSmsAnswer(R"({"result":{"uid":"u7","code":"1","name":"n"}})");
    EXPECT_EQ(text_uid.uid, (UserId{"u7", false}));

    auto numeric_code = parseSmsAnswer(R"({"result":{"uid":1,"code":123456,"name":"n"}})");
    EXPECT_EQ(numeric_code.outcome, SmsAnswer::Outcome::Ok);
    EXPECT_FALSE(numeric_code.code) << "a code that is no text cannot match what the user types";

    // The last three texts lack code, uid and name in turn. A missing code is thus Unparsable,
    // while a code of the wrong type leaves the outcome Ok with code empty.
    for (const char* bad :
         {"not json at all", R"({"status":-1,"msg":"x"})", R"({"result":{"uid":1,"name":"n"}})",
          R"({"result":{"code":"1","name":"n"}})", R"({"result":{"uid":1,"code":"1"}})"})
        EXPECT_EQ(parseSmsAnswer(bad).outcome, SmsAnswer::Outcome::Unparsable) << bad;
}

// The minimum of two counts characters, not bytes: the single full-width digit takes three bytes
// in UTF-8 and is still refused, though it equals what was sent. Without a sent code nothing
// matches.
TEST(SmsAnswer, TypedCodeMatchesIgnoringAsciiCaseAndNeedsTwoCharacters) {
    const struct {
        std::optional<std::string> sent;
        const char* typed;
        bool match;
    } rows[] = {
        {"123456", "123456", true},      {"aB3x", "Ab3X", true},
        {"123456", "123457", false},     {"1", "1", false},
        {"１２", "１２", true},          {"１", "１", false},
        {std::nullopt, "123456", false}, {"", "", false},
        {"123456", "", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(smsCodeMatches(r.sent, r.typed), r.match)
            << r.sent.value_or("(none)") << " / " << r.typed;
}

// The id stays the text found in the JSON, so 202.50 keeps its final zero; going through a number
// would give 202.5.
TEST(ActivityAndPointLists, KeepIdDigitsAndRefuseBadAnswers) {
    auto acts = parseActivities(
        R"({"status":0,"result":[{"activity_title":"春季马拉松","activity_id":202.50},{"activity_title":"b","activity_id":7}]})");
    ASSERT_TRUE(acts);
    ASSERT_EQ(acts->size(), 2u);
    EXPECT_EQ((*acts)[0].title, "春季马拉松");
    EXPECT_EQ((*acts)[0].id_text, "202.50");
    EXPECT_FALSE(parseActivities("0123456789A")) << "11 bytes of non-JSON";
    EXPECT_FALSE(parseActivities(R"({"result":[{"activity_title":"a"}]})"));

    const PointListReading points =
        readPoints(R"({"result":[{"point_name":"终点","point_id":3}]})");
    ASSERT_TRUE(points.complete);
    ASSERT_EQ(points.points.size(), 1u);
    EXPECT_EQ(points.points[0].name, "终点");
    EXPECT_EQ(points.points[0].id_text, "3");
    EXPECT_FALSE(readPoints(R"({"a":[]} )").complete) << "10 bytes, valid JSON, is still a failure";
    EXPECT_FALSE(readPoints(R"({"status":0,"data":[]})").complete);
    EXPECT_FALSE(readPoints(R"({"result":[{"point_id":3}]})").complete);
}

const BackendConfig kCfg{"127.0.0.1", 80, "abcdefghijklm", "xyz", "0102030405060708"};

// Worked through: "12345" + "678" + "13800138000" has 19 characters and loses the last three. The
// third identity gives "12313800", 8 characters, which is an error and is not padded.
TEST(StsKey, KeyTextIsUidActivityPhoneCutToSixteen) {
    EXPECT_EQ(sts_key_text({{"12345", true}, "13800138000", 678}).value(), "1234567813800138");
    EXPECT_EQ(sts_key_text({{"123456", true}, "13800138000", 7890}).value(), "1234567890138001");
    auto short_key = sts_key_text({{"12", true}, "13800", 3});
    ASSERT_FALSE(short_key);
}

TEST(StsAnswer, DecryptsAndRequiresAllFourMembers) {
    const RunIdentity run{{"12345", true}, "13800138000", 678};
    const std::string key = *sts_key_text(run);
    // Base64 has no characters that JSON must escape, so the ciphertext can be pasted between the
    // quotes as it is.
    const auto answer = [&](const std::string& plain) {
        return R"({"status":0,"result":")" + *aes_encrypt_base64(kCfg.sts_iv, key, plain) + "\"}";
    };
    auto ok = parseStsAnswer(
        kCfg, run,
        answer(
            R"({"accessKeyId":"STS.id","securityToken":"tok","server_time":1,"accessKeySecret":"sec"})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->accessKeyId, "STS.id");
    EXPECT_EQ(ok->securityToken, "tok");
    EXPECT_EQ(ok->accessKeySecret, "sec");

    const std::string bad_answers[] = {
        answer(
            R"({"accessKeyId":"a","securityToken":"t","accessKeySecret":"s"})"), // no server_time
        answer("not json"),
        R"({"status":0})",
        R"({"status":0,"result":"!!!"})",
        R"({"status":0,"result":"AAAA"})", // 3 bytes: not a whole block
        "<html>",
    };
    for (const auto& bad : bad_answers) {
        auto res = parseStsAnswer(kCfg, run, bad);
        ASSERT_FALSE(res) << bad;
        // The member name securityToken contains "sec", so an error that merely names that member
        // would fail here too.
        for (const char* secret : {"sec", "tok", key.c_str()})
            EXPECT_EQ(res.error().find(secret), std::string::npos) << "errors carry no secrets";
    }
}

TEST(StsRequest, ShortKeyFailsAtOnceWithoutARequest) {
    // Port 9 on loopback has no listener; the error must come from the key check, not the network.
    const BackendConfig cfg{"127.0.0.1", 9, "abcdefghijklm", "xyz", "0102030405060708"};
    auto res = getAliSTS(cfg, {{"12", true}, "13800", 3});
    ASSERT_FALSE(res);
    // The required length in the text shows that the key check produced the error; this identity
    // gives 8 characters.
    EXPECT_NE(res.error().find("16"), std::string::npos) << res.error();
}

// Within 2xx, a numeric status other than 0 in a top-level object means refusal, even -0.5. No
// status, 5xx, 429 and 408 count as Unanswered. The remaining codes here are refusals whatever the
// body says: 403 with status 0 is still Refused.
TEST(Confirmation, OnlyA2xxThatIsNoRefusalIsAccepted) {
    using K = ConfirmationAnswer::Kind;
    const struct {
        std::optional<long> status;
        const char* body;
        K kind;
    } cases[] = {
        {200, "", K::Accepted},
        {200, "ok", K::Accepted},
        {204, "", K::Accepted},
        {200, "{\"status\":0}", K::Accepted},
        {200, "{\"status\":\"-6\"}", K::Accepted}, // not a number: the body is unspecified
        {200, "[{\"status\":-1}]", K::Accepted},
        {200, "{\"status\":-6,\"msg\":\"key不匹配\"}", K::Refused},
        {201, "{\"status\":1}", K::Refused},
        {200, "{\"status\":-0.5}", K::Refused},
        {std::nullopt, "", K::Unanswered},
        {500, "<h1>500</h1>", K::Unanswered},
        {503, "", K::Unanswered},
        {429, "", K::Unanswered},
        {408, "", K::Unanswered},
        {404, "<html>404</html>", K::Refused},
        {403, "{\"status\":0}", K::Refused},
        {302, "", K::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyConfirmation(c.status, c.body).kind, c.kind)
            << (c.status ? *c.status : -1) << " " << c.body;
    EXPECT_EQ(classifyConfirmation(200, "{\"status\":-6}").detail, "status -6");
}

TEST(Confirmation, TwentyOneFieldsInOrder) {
    ConfirmedFile item;
    item.fileName = "/data/片/a b.mp4";
    item.raw_md5 = "r";
    item.md5 = "m";
    item.key = "k";
    item.point = 7;
    item.file_size = 1234;
    item.media_type = 3;
    item.duration = 12.0;
    item.video_width = 1920;
    item.video_height = 1079;
    item.fps = 30;
    item.orientation = -1;
    const RunIdentity run{{"10001", true}, "13800138000", 202};
    // The last argument supplies date and auth_md5, in that order.
    const auto fields = confirmationFields(run, item, {"20261216120000", "sig"});
    EXPECT_EQ(
        encode_query(fields),
        "uid=10001&activity_id=202&tel=13800138000&raw_md5=r&md5=m&key=k&origin_filename=a+b.mp4"
        "&point=7&file_size=1234&size=1234&media_type=3&client_info=clinet_info&duration=12.0"
        "&date=20261216120000&auth_md5=sig&video_width=1920&video_height=1079&video_type=1"
        "&is_origin=1&fps=30&orientation=-1");

    // A duration of 12.0 is written "12.0" but zero is written "0". The ampersands on both sides
    // of the searched text keep "0.0" from passing.
    ConfirmedFile audio = item;
    audio.duration = 0.0;
    EXPECT_NE(encode_query(confirmationFields(run, audio, {"d", "s"})).find("&duration=0&"),
              std::string::npos);
}

} // namespace
} // namespace quevra::backend
