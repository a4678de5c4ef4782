// Every backend request of the uploader against the stand-in backend over
// loopback, including each of its fault switches.
#include "backend/activityList.h"
#include "backend/captcha.h"
#include "backend/checkMD5.h"
#include "backend/confirmation.h"
#include "backend/getAliSTS.h"
#include "backend/pointList.h"
#include "backend/smsCode.h"
#include "common/diagnostics.h"
#include "support/standin_process.h"
#include "utils/md5.h"
#include "utils/uuid.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace quevra::backend {
namespace {

const std::string kTel = "13800138000"; // demo user 10001, activities 101 and 202.50
const UserId kUid{"10001", true};

class BackendClient : public ::testing::Test {
  protected:
    void SetUp() override {
        auto err = standin_.start();
        ASSERT_FALSE(err) << *err;
        const auto& s = standin_.secrets();
        cfg_ =
            BackendConfig{"127.0.0.1", standin_.port(), s.auth_login, s.sms_sign_prefix, s.sts_iv};
    }

    void fault(const std::string& endpoint, const std::string& kind) {
        httplib::Client c("127.0.0.1", standin_.port());
        auto res = c.Post(("/__standin/fault?endpoint=" + endpoint + "&kind=" + kind).c_str());
        ASSERT_TRUE(res && res->status == 200) << endpoint << "=" << kind;
    }

    // The whole login as the dialog does it; the SMS answer.
    SmsAnswer login(const std::string& uuid) {
        auto picture = getGraphCode(cfg_, uuid);
        EXPECT_TRUE(picture) << (picture ? "" : picture.error());
        const auto text = standin_.last_console_value("captcha " + uuid + ": ");
        EXPECT_TRUE(text);
        // Without a captcha text the request is still sent, with an empty one. The failure is
        // already recorded above, and the caller receives an outcome to compare.
        return requestSmsCode(cfg_, kTel, text.value_or(""), uuid);
    }

    // The md5 check of an mp4 of this content for the demo user.
    static Expected<CheckResult> check_md5(const BackendConfig& cfg, const std::string& raw_md5,
                                           std::int64_t activity = 101) {
        // The configuration is a parameter so that a test can pass a changed copy instead of cfg_.
        return checkMD5(cfg, {kUid, kTel, activity}, raw_md5, "mp4");
    }

    // A confirmation of /a.mp4, stored unchanged under the key the check gave.
    static ConfirmedFile confirmed(const std::string& raw_md5, const std::string& key,
                                   std::int64_t point) {
        // Both digests are the same because the file counts as uploaded unchanged. Fields not set
        // here keep their defaults.
        ConfirmedFile f;
        f.fileName = "/a.mp4";
        f.raw_md5 = raw_md5;
        f.md5 = raw_md5;
        f.key = key;
        f.point = point;
        return f;
    }

    test::StandinProcess standin_;
    BackendConfig cfg_;
};

TEST_F(BackendClient, LoginListsAndPoints) {
    const std::string uuid = get_uuid();
    auto picture = getGraphCode(cfg_, uuid);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_GT(picture->width, 0);
    // Three bytes for each pixel, without padding: a picture of 100 by 40 has 12000 bytes. The
    // cast makes the product a size_t from the first factor on.
    EXPECT_EQ(picture->rgb.size(), static_cast<size_t>(picture->width) * picture->height * 3);

    const SmsAnswer sms = login(uuid);
    ASSERT_EQ(sms.outcome, SmsAnswer::Outcome::Ok);
    EXPECT_EQ(sms.uid, kUid);
    EXPECT_EQ(sms.name, "张三");
    EXPECT_EQ(sms.code, standin_.last_console_value("sms code for " + kTel + ": "));

    const Answer activities = requestActivityList(cfg_, sms.uid);
    ASSERT_TRUE(activities);
    // The login asks for more than ten characters here; the "short" fault further down gives
    // exactly ten.
    EXPECT_GT(activities->size(), 10u);
    auto parsed = parseActivities(*activities);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 2u);
    // The id is kept as text because a number would lose the last digit and read 202.5.
    EXPECT_EQ((*parsed)[1].id_text, "202.50") << "the backend's own digits";
    EXPECT_EQ((*parsed)[1].title, "湖畔音乐节 · 第二日");

    const PointListReading points = readPointList(cfg_, 101);
    // A failed reading also comes back as a list, an empty one, so the flag has to be checked
    // before the points are believed.
    EXPECT_TRUE(points.complete);
    ASSERT_EQ(points.points.size(), 3u);
    EXPECT_EQ(points.points[2].name, "终点拱门");
}

TEST_F(BackendClient, WrongCaptchaOrTamperedValuesAreRefused) {
    const std::string uuid = get_uuid();
    ASSERT_TRUE(getGraphCode(cfg_, uuid));
    // A refusal by the backend has no outcome of its own here; it arrives as an answer that cannot
    // be read as a login.
    EXPECT_EQ(requestSmsCode(cfg_, kTel, "wrong", uuid).outcome, SmsAnswer::Outcome::Unparsable);

    // Each of the three copies differs from cfg_ in one value, so a refusal can be put down to
    // that value.
    BackendConfig bad_prefix = cfg_;
    bad_prefix.sms_sign_prefix = "zzz";
    const auto text = standin_.last_console_value("captcha " + uuid + ": ").value_or("");
    EXPECT_EQ(requestSmsCode(bad_prefix, kTel, text, uuid).outcome, SmsAnswer::Outcome::Unparsable);

    BackendConfig bad_tag = cfg_;
    bad_tag.auth_login = "wrongtagabcde";
    auto check = check_md5(bad_tag, md5_string("a"));
    // The refused check still returns a result, and the refusal is in its status, so a caller must
    // look at the status and not only at whether there is a result. The credentials request, by
    // contrast, returns none.
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, -10000) << "a refused signature is no success";
    EXPECT_FALSE(getAliSTS(bad_tag, {kUid, kTel, 101}));

    BackendConfig bad_iv = cfg_;
    bad_iv.sts_iv = "0000000000000000";
    EXPECT_FALSE(getAliSTS(bad_iv, {kUid, kTel, 101})) << "undecryptable answer";
}

// The states of one file in order: status 0 while its md5 is new, with a key and a callback
// address; then the confirmation; then -80 for the same md5. The steps depend on each other and
// cannot be reordered.
TEST_F(BackendClient, CheckCredentialsConfirmThenKnown) {
    const std::string raw = md5_string("clip bytes");
    auto first = check_md5(cfg_, raw);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->status, 0);
    ASSERT_TRUE(first->key && first->call_back);

    const RunIdentity run{kUid, kTel, 101};
    auto creds = getAliSTS(cfg_, run);
    ASSERT_TRUE(creds) << creds.error();
    EXPECT_FALSE(creds->accessKeyId.empty());
    EXPECT_FALSE(creds->securityToken.empty());
    EXPECT_FALSE(creds->accessKeySecret.empty());
    auto second = getAliSTS(cfg_, run);
    ASSERT_TRUE(second);
    EXPECT_NE(second->accessKeyId, creds->accessKeyId) << "fresh credentials every time";

    ConfirmedFile done;
    done.raw_md5 = raw;
    // Chinese characters and a space in the name must not keep the confirmation from being
    // accepted.
    done.fileName = "/素材/a b.mp4";
    done.key = *first->key;
    done.md5 = raw;
    done.point = 2;
    done.media_type = 0;
    done.file_size = 10;
    done.duration = 3.5;
    done.video_width = 640;
    done.video_height = 480;
    done.fps = 25;
    done.orientation = -1;
    // The stamp is made from the same run as the fields that carry it, so both speak of the same
    // user and activity.
    const auto stamp = makeConfirmationStamp(cfg_, run);
    EXPECT_EQ(sendConfirmation(cfg_, *first->call_back, confirmationFields(run, done, stamp)).kind,
              ConfirmationAnswer::Kind::Accepted);
    EXPECT_NE(standin_.console().find("confirmed"), std::string::npos);

    auto again = check_md5(cfg_, raw);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, -80);

    // A different md5, not checked before in this test, so that -4 comes from the activity and not
    // from a file already known.
    auto not_member = check_md5(cfg_, md5_string("x"), 3030);
    ASSERT_TRUE(not_member);
    EXPECT_EQ(not_member->status, -4);
}

TEST_F(BackendClient, CallbackAddressOwnPortAndQueryAreNotUsed) {
    auto check = check_md5(cfg_, md5_string("cb"));
    ASSERT_TRUE(check && check->status == 0);
    // Upper-case host, another port, a query and a fragment of its own: the
    // request still goes to the lowercased host at the backend port, bare path.
    std::string url = *check->call_back;
    url.replace(url.find("127.0.0.1:" + std::to_string(standin_.port())),
                std::string("127.0.0.1:").size() + std::to_string(standin_.port()).size(),
                "127.0.0.1:1");
    url += "?extra=1#frag";
    const ConfirmedFile done = confirmed(md5_string("cb"), *check->key, 1);
    const RunIdentity run{kUid, kTel, 101};
    EXPECT_EQ(
        sendConfirmation(cfg_, url, confirmationFields(run, done, makeConfirmationStamp(cfg_, run)))
            .kind,
        ConfirmationAnswer::Kind::Accepted);
    EXPECT_NE(standin_.console().find("confirmed"), std::string::npos) << standin_.console();
}

TEST_F(BackendClient, FaultSwitches) {
    const RunIdentity run{kUid, kTel, 101};
    // A new uuid for each login, so that no attempt depends on the captcha of an earlier one.
    const auto sms_outcome = [&] { return login(get_uuid()).outcome; };

    fault("captcha", "status500");
    EXPECT_FALSE(requestCaptchaUrl(cfg_, get_uuid()));
    fault("captcha", "empty");
    EXPECT_FALSE(requestCaptchaUrl(cfg_, get_uuid()));
    fault("captcha", "drop");
    EXPECT_FALSE(requestCaptchaUrl(cfg_, get_uuid()));
    // Cleared before the picture is tried: getGraphCode needs the captcha answer as well, and with
    // that fault still on it would fail for the wrong reason.
    fault("captcha", "none");
    fault("picture", "status500");
    EXPECT_FALSE(getGraphCode(cfg_, get_uuid())) << "an error status fails the picture download";
    fault("picture", "notjson");
    EXPECT_FALSE(getGraphCode(cfg_, get_uuid())) << "not a picture";
    // The logins below fetch a picture first and expect it to arrive.
    fault("picture", "none");

    // An empty body and a cut connection both count as no answer. Once there is a body, it is an
    // answer, and one that cannot be read gives Unparsable, whatever its HTTP status.
    fault("code", "empty");
    EXPECT_EQ(sms_outcome(), SmsAnswer::Outcome::NoAnswer);
    fault("code", "drop");
    EXPECT_EQ(sms_outcome(), SmsAnswer::Outcome::NoAnswer);
    fault("code", "notjson");
    EXPECT_EQ(sms_outcome(), SmsAnswer::Outcome::Unparsable);
    fault("code", "status500");
    EXPECT_EQ(sms_outcome(), SmsAnswer::Outcome::Unparsable)
        << "an error page is an answer, not JSON";
    fault("code", "slow:300");
    EXPECT_EQ(sms_outcome(), SmsAnswer::Outcome::Ok) << "a slow answer is still an answer";
    fault("code", "none");

    fault("activity", "short");
    // The request returns the body without judging it. The length is a matter for the login and
    // the content for parseActivities, so an answer can pass the first and fail the second, as
    // "notjson" does.
    auto short_answer = requestActivityList(cfg_, kUid);
    ASSERT_TRUE(short_answer);
    EXPECT_EQ(short_answer->size(), 10u) << "the login refuses this one";
    fault("activity", "notjson");
    auto eleven = requestActivityList(cfg_, kUid);
    ASSERT_TRUE(eleven);
    EXPECT_GT(eleven->size(), 10u);
    EXPECT_FALSE(parseActivities(*eleven)) << "accepted by the login, no activities in the window";
    fault("activity", "drop");
    EXPECT_FALSE(requestActivityList(cfg_, kUid));
    fault("activity", "none");

    // Here the short answer is a failure too, unlike in the activity list. In each case the flag
    // is false and no partial list is handed out.
    for (const char* kind : {"short", "notjson", "empty", "drop", "status500"}) {
        fault("point", kind);
        const PointListReading points = readPointList(cfg_, 101);
        EXPECT_FALSE(points.complete) << kind;
        EXPECT_TRUE(points.points.empty()) << kind;
    }
    fault("point", "none");

    // These failures give no result at all, while a refused signature gives one with a negative
    // status.
    for (const char* kind : {"notjson", "empty", "drop", "status500"}) {
        fault("checkmd5", kind);
        EXPECT_FALSE(check_md5(cfg_, md5_string("f"))) << kind;
        fault("sts", kind);
        EXPECT_FALSE(getAliSTS(cfg_, run)) << kind;
    }
    fault("checkmd5", "none");
    fault("sts", "none");

    auto check = check_md5(cfg_, md5_string("fault-cb"));
    ASSERT_TRUE(check && check->status == 0);
    const ConfirmedFile done = confirmed(md5_string("fault-cb"), *check->key, 2);
    // Made once and sent in each round, as in a repetition after a missing answer: the same fields
    // are accepted once the fault is gone.
    const auto fields = confirmationFields(run, done, makeConfirmationStamp(cfg_, run));
    using K = ConfirmationAnswer::Kind;
    // What the stand-in's faults make of a confirmation, and what the
    // backend's own answers make of it.
    const struct {
        const char* fault;
        K kind;
    } cases[] = {
        {"drop", K::Unanswered},      // cut short: no answer
        {"status500", K::Unanswered}, // to be repeated
        {"refuse", K::Refused},       // a refusal in a 200 answer
        {"none", K::Accepted},
    };
    // The order matters: "none" comes last and clears the switch, so the refusal of the unknown
    // key below is the backend's own and not the "refuse" fault.
    for (const auto& c : cases) {
        fault("callback", c.fault);
        EXPECT_EQ(sendConfirmation(cfg_, *check->call_back, fields).kind, c.kind) << c.fault;
    }
    ConfirmedFile unknown = done;
    unknown.key = "vendra/101/not-issued.mp4";
    EXPECT_EQ(sendConfirmation(cfg_, *check->call_back,
                               confirmationFields(run, unknown, makeConfirmationStamp(cfg_, run)))
                  .kind,
              K::Refused)
        << "the backend's own refusal of a key it never issued";
}

// Runs the login and the credentials request once with success, to have real secrets, and then
// through their failures with the output captured. Afterwards none of these secrets may appear in
// what was printed.
TEST_F(BackendClient, DiagnosticsNeverCarrySecrets) {
    ::testing::internal::CaptureStdout();
    const std::string uuid = get_uuid();
    const SmsAnswer sms = login(uuid);
    const RunIdentity run{kUid, kTel, 101};
    auto creds = getAliSTS(cfg_, run);
    // Failing paths print their diagnostics too.
    // Failing paths print their diagnostics too; the workers print the error
    // texts of failed requests, as here.
    const auto report = [](const auto& result) {
        // Prints the error text of a failed request; a result that succeeded prints nothing.
        if (!result) diag(result.error());
    };
    requestSmsCode(cfg_, kTel, "nope", uuid);
    fault("sts", "notjson");
    report(getAliSTS(cfg_, run));
    fault("sts", "drop");
    report(getAliSTS(cfg_, run));
    fault("code", "notjson");
    login(get_uuid());
    BackendConfig bad_iv = cfg_;
    bad_iv.sts_iv = "0000000000000000";
    // Cleared before the next request, so that the answer is a proper one and the failure comes
    // from the changed value in bad_iv.
    fault("sts", "none");
    report(getAliSTS(bad_iv, run));
    fault("checkmd5", "notjson");
    report(check_md5(cfg_, md5_string("d")));
    const std::string out = ::testing::internal::GetCapturedStdout();

    // Checked only after the capture has ended, because a fatal failure leaves the test at once
    // and would keep the standard output captured.
    ASSERT_EQ(sms.outcome, SmsAnswer::Outcome::Ok);
    ASSERT_TRUE(creds);
    const std::string captcha = standin_.last_console_value("captcha " + uuid + ": ").value_or("?");
    // Besides the values received, the list holds the key text derived for this run and the
    // configured secrets. The last entry is the signing prefix joined with the last eight digits
    // of kTel, 13800138000.
    const std::string secrets[] = {*sms.code,
                                   captcha,
                                   creds->accessKeyId,
                                   creds->securityToken,
                                   creds->accessKeySecret,
                                   *sts_key_text(run),
                                   cfg_.auth_login,
                                   cfg_.sts_iv,
                                   cfg_.sms_sign_prefix + "00138000"};
    for (const auto& s : secrets)
        EXPECT_EQ(out.find(s), std::string::npos) << "leaked: " << s;
    // Without this, a run that printed nothing would pass the checks above and prove nothing.
    EXPECT_NE(out.find("credentials"), std::string::npos) << "the failures were reported: " << out;
}

} // namespace
} // namespace quevra::backend
