// The login side of the stand-in backend: captcha, SMS code, activity and
// point lists, as the uploader calls them over loopback.

#include "support/backend_wire.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>

#include "test_json.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <ctime>
#include <fstream>
#include <regex>

namespace quevra::test {
namespace {

constexpr const char* kCaptcha = "/vendra/tool/getPatchca.json";
constexpr const char* kCode = "/vendra/py/getCode";
constexpr const char* kActivity = "/vendra/video/getVedioActivityListByUser.json";
constexpr const char* kPoint = "/vendra/video/getVedioPointListByActivityID.json";
// One day in seconds, 86400, used to move the time handed to sms_sign_of by whole days.
constexpr std::time_t kDay = 24 * 60 * 60;

// GoogleTest builds a new fixture object for each test, so each test talks to its own
// StandinProcess. Captchas, console lines and request records from one test can't leak into the
// next.
class LoginEndpoints : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
    // process that did not start. start() gives back an error text to dereference, or nothing on
    // success.
    void SetUp() override {
        const auto err = standin.start();
        ASSERT_FALSE(err) << *err;
    }

    // Requests a captcha for `uuid` and returns the text the stand-in printed.
    std::string issue_captcha(const std::string& uuid) {
        const auto r = wire_get(standin.port(), kCaptcha, {{"uuid", uuid}});
        EXPECT_TRUE(r);
        // ASSERT macros return void and can't be used in a function that returns a string. The
        // failure is therefore recorded by EXPECT, and this return keeps r from being dereferenced
        // when there is no answer.
        if (!r) return {};
        const auto d = parse_json(r->body);
        EXPECT_TRUE(d.IsObject() && d.HasMember("result")) << r->body;
        // The text is taken from the console, under a label that contains the uuid. Taking the
        // last match matters when a uuid is issued twice, since only the newest text is current. A
        // missing line yields an empty string.
        return standin.last_console_value("captcha " + uuid + ": ").value_or("");
    }

    // Field order is part of the request: SmsCodeRefusesWhatDoesNotVerify expects swapped fields
    // to be refused and picks these entries by index 0 to 3. The sign is made for the current
    // time, so build the fields shortly before use.
    WireFields code_fields(const std::string& tel, const std::string& captcha,
                           const std::string& uuid) const {
        return {{"tel", tel},
                {"patchca", captcha},
                {"sign", sms_sign_of(standin.secrets().sms_sign_prefix, tel, std::time(nullptr))},
                {"uuid", uuid}};
    }

    StandinProcess standin;
    const std::string tel = "13800138000";
};

TEST_F(LoginEndpoints, CaptchaPictureIsAReadablePngOfTheTextOnTheConsole) {
    const std::string uuid = "6f1c2b7e-0d4a-11ef-9a3b-0242ac120002";
    const auto r = wire_get(standin.port(), kCaptcha, {{"uuid", uuid}});
    ASSERT_TRUE(r);
    const auto d = parse_json(r->body);
    ASSERT_TRUE(d.IsObject() && d["status"].GetInt() == 0) << r->body;
    const std::string url = d["result"]["url"].GetString();
    const std::string base = "http://127.0.0.1:" + std::to_string(standin.port());
    // This has to be fatal, because the substr below relies on url starting with base and would
    // throw on a shorter string.
    ASSERT_EQ(url, base + "/captcha/" + uuid + ".png");

    const auto text = standin.last_console_value("captcha " + uuid + ": ");
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex("[0-9]{4}"))) << *text;

    // Cutting off base leaves only the path, for example /captcha/ followed by the uuid and .png.
    const auto pic = origin_get(standin.port(), url.substr(base.size()));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->status, 200);
    EXPECT_EQ(pic->content_type, "image/png");
    const std::vector<uchar> bytes(pic->body.begin(), pic->body.end());
    // Grayscale gives one channel, which countNonZero requires. imdecode reports undecodable bytes
    // by an empty Mat, not by an exception, hence the check that follows.
    const cv::Mat img = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(img.empty());
    EXPECT_GE(img.cols, 100);
    EXPECT_GE(img.rows, 40);
    // Digits large enough to read cover a good part of the picture in ink.
    cv::Mat ink;
    // The inverted threshold turns pixels of 120 or darker into 255 and brighter ones into 0, so
    // the nonzero pixels are the ink.
    cv::threshold(img, ink, 120, 255, cv::THRESH_BINARY_INV);
    // More than one pixel in twenty must be dark. A picture of 100 by 40 has 4000 pixels and needs
    // over 200 of ink, which a blank or nearly blank picture fails.
    EXPECT_GT(cv::countNonZero(ink), img.total() / 20);

    const auto unknown = origin_get(standin.port(), "/captcha/never-issued.png");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(LoginEndpoints, SmsCodeAnswersTheUserAndPrintsTheCode) {
    const std::string uuid = "u-1";
    const std::string captcha = issue_captcha(uuid);
    const auto r = wire_get(standin.port(), kCode, code_fields(tel, captcha, uuid));
    ASSERT_TRUE(r);
    const auto d = parse_json(r->body);
    ASSERT_TRUE(d.IsObject() && d["status"].GetInt() == 0) << r->body;
    const auto& result = d["result"];
    ASSERT_TRUE(result["uid"].IsInt());
    EXPECT_EQ(result["uid"].GetInt(), 10001);
    EXPECT_EQ(std::string(result["name"].GetString()), "张三");
    const std::string code = result["code"].GetString();
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
    // An optional is compared with a string here, so a console without the line counts as unequal
    // and fails the test without a dereference.
    EXPECT_EQ(standin.last_console_value("sms code for " + tel + ": "), code);
}

TEST_F(LoginEndpoints, SmsSignOfAdjacentDaysIsAcceptedForMidnightSkew) {
    const std::string uuid = "u-skew";
    const std::string captcha = issue_captcha(uuid);
    const std::time_t now = std::time(nullptr);
    const std::string& prefix = standin.secrets().sms_sign_prefix;
    // With today as day 10, signs made for days 9 and 11 pass and those for days 8 and 12 are
    // refused. All four requests carry the same captcha, so the second accepted one also shows
    // that a success does not use the captcha up.
    const struct {
        std::time_t day;
        bool accepted;
    } cases[] = {
        {now - kDay, true}, {now + kDay, true}, {now - 2 * kDay, false}, {now + 2 * kDay, false}};
    for (const auto& c : cases) {
        const auto r = wire_get(standin.port(), kCode,
                                {{"tel", tel},
                                 {"patchca", captcha},
                                 {"sign", sms_sign_of(prefix, tel, c.day)},
                                 {"uuid", uuid}});
        ASSERT_TRUE(r);
        if (c.accepted) {
            EXPECT_EQ(parse_json(r->body)["status"].GetInt(), 0) << r->body;
        } else {
            EXPECT_TRUE(is_refusal(r->body));
        }
    }
}

TEST_F(LoginEndpoints, SmsCodeRefusesWhatDoesNotVerify) {
    const std::string uuid = "u-2";
    std::string captcha = issue_captcha(uuid);
    // A fresh captcha for the same uuid replaces the old text.
    std::string old_captcha = captcha;
    // A captcha has only four digits, so a new one can equal the old by chance. The loop asks
    // again until they differ; otherwise the replaced captcha case would send a perfectly good
    // request.
    while (captcha == old_captcha)
        captcha = issue_captcha(uuid);
    const std::string other_uuid = "u-3";
    std::string other_captcha = issue_captcha(other_uuid);
    // The captcha of the other uuid must differ too, or its case would be accepted.
    while (other_captcha == captcha)
        other_captcha = issue_captcha(other_uuid);

    const WireFields good = code_fields(tel, captcha, uuid);
    const std::string stranger = "13611112222";
    // Each row departs from the good request in one respect. The wrong sign leaves the day out of
    // the hash, the wrong captcha switches to 1111 if the real one is 0000, and the unknown phone
    // gets a sign made for its own number, so that only the number is at fault.
    const struct {
        const char* what;
        WireFields fields;
    } cases[] = {
        {"wrong sign",
         {good[0], good[1], {"sign", md5_of(standin.secrets().sms_sign_prefix + tel)}, good[3]}},
        {"sign of another phone",
         {good[0],
          good[1],
          {"sign",
           sms_sign_of(standin.secrets().sms_sign_prefix, "13800138001", std::time(nullptr))},
          good[3]}},
        {"wrong captcha",
         {good[0], {"patchca", captcha == "0000" ? "1111" : "0000"}, good[2], good[3]}},
        {"replaced captcha", {good[0], {"patchca", old_captcha}, good[2], good[3]}},
        {"captcha of another uuid", {good[0], {"patchca", other_captcha}, good[2], good[3]}},
        {"fields out of order", {good[1], good[0], good[2], good[3]}},
        {"missing uuid", {good[0], good[1], good[2]}},
        {"extra field", {good[0], good[1], good[2], good[3], {"x", "1"}}},
        {"misspelt field", {good[0], {"patcha", captcha}, good[2], good[3]}},
        {"unknown phone", code_fields(stranger, captcha, uuid)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = wire_get(standin.port(), kCode, c.fields);
        ASSERT_TRUE(r);
        // Refusals also travel as HTTP 200; only the body tells them from success.
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(is_refusal(r->body));
    }
    // This must come before the good request, which prints such a line itself.
    EXPECT_EQ(standin.console().find("sms code for"), std::string::npos);
    // The good request still works after all those refusals.
    const auto r = wire_get(standin.port(), kCode, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(parse_json(r->body)["status"].GetInt(), 0) << r->body;
}

TEST_F(LoginEndpoints, ActivityListWritesNumbersAsInTheData) {
    const auto r = wire_get(standin.port(), kActivity, {{"uid", "10001"}});
    ASSERT_TRUE(r);
    // The raw text is compared because parsing would hide what matters: 202.50 and 202.5 are the
    // same number once parsed.
    EXPECT_EQ(
        r->body,
        "{\"status\":0,\"result\":[{\"activity_title\":\"2024 城市马拉松\",\"activity_id\":101},"
        "{\"activity_title\":\"湖畔音乐节 · 第二日\",\"activity_id\":202.50}]}");

    for (const WireFields& bad :
         {WireFields{{"uid", "99999"}}, WireFields{{"user", "10001"}}, WireFields{}}) {
        const auto refused = wire_get(standin.port(), kActivity, bad);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(is_refusal(refused->body));
    }
}

TEST_F(LoginEndpoints, PointListOfAnActivityWrittenWithAFraction) {
    // The client sends the integer value of 202.50; the exact text works too.
    for (const char* id : {"202", "202.50"}) {
        const auto r = wire_get(standin.port(), kPoint, {{"activity_id", id}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "{\"status\":0,\"result\":[{\"point_name\":\"主舞台\",\"point_id\":21},"
                           "{\"point_name\":\"东门入口\",\"point_id\":22}]}");
    }
    // The id 20 is the beginning of 202, so a prefix match would wrongly find an activity. The
    // second case has an existing id under a misspelt field name.
    for (const WireFields& bad :
         {WireFields{{"activity_id", "999"}}, WireFields{{"activityId", "101"}},
          WireFields{{"activity_id", "20"}}}) {
        const auto refused = wire_get(standin.port(), kPoint, bad);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(is_refusal(refused->body));
    }
}

TEST_F(LoginEndpoints, RequestLogKeepsTargetHostAndDecodedFieldsInOrder) {
    // '+' is a space and %XX a UTF-8 byte; the extra field makes this a refusal.
    const std::string request =
        "GET "
        "http://127.0.0.1/vendra/video/getVedioActivityListByUser.json?uid=10001&note=a+b%E4%B8%AD"
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    // The request is sent as raw text so that the absolute target and its escapes arrive exactly
    // as written.
    const auto answer = raw_exchange(standin.port(), request);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("HTTP/1.1 200"), std::string::npos) << *answer;

    std::ifstream in(standin.record_file());
    std::string line, last;
    // Keeps the last line, which is the record of the request just sent.
    while (std::getline(in, line))
        last = line;
    const auto d = parse_json(last);
    ASSERT_TRUE(d.IsObject()) << last;
    EXPECT_EQ(std::string(d["method"].GetString()), "GET");
    EXPECT_EQ(std::string(d["target"].GetString()),
              "http://127.0.0.1/vendra/video/"
              "getVedioActivityListByUser.json?uid=10001&note=a+b%E4%B8%AD");
    EXPECT_EQ(std::string(d["path"].GetString()), "/vendra/video/getVedioActivityListByUser.json");
    EXPECT_EQ(std::string(d["host"].GetString()), "127.0.0.1");
    EXPECT_EQ(d["status"].GetInt(), 200);
    // Each field is a name and value pair inside an array, which keeps the order of the query.
    const auto& fields = d["fields"];
    ASSERT_EQ(fields.Size(), 2u);
    EXPECT_EQ(std::string(fields[0][0].GetString()), "uid");
    EXPECT_EQ(std::string(fields[0][1].GetString()), "10001");
    EXPECT_EQ(std::string(fields[1][0].GetString()), "note");
    EXPECT_EQ(std::string(fields[1][1].GetString()), "a b中");
    EXPECT_TRUE(d["time"].IsString());
}

TEST_F(LoginEndpoints, StopsCleanlyOnSigterm) {
    // This first answer proves the process was serving, so the failure of the same request after
    // stop() can be put down to the stop.
    ASSERT_TRUE(wire_get(standin.port(), kActivity, {{"uid", "10001"}}));
    EXPECT_EQ(standin.stop(), 0);
    EXPECT_FALSE(wire_get(standin.port(), kActivity, {{"uid", "10001"}}));
}

} // namespace
} // namespace quevra::test
