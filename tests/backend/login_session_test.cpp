// The login's steps, as both the dialog and the terminal take them, against
// the stand-in backend: the status text of every outcome and what a
// successful login hands on.
#include "core/loginSession.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace quevra {
namespace {

using Outcome = LoginSession::SmsStep::Outcome;

const std::string kTel = "13800138000"; // demo user 10001, 张三

class LoginSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto err = standin_.start();
        ASSERT_FALSE(err) << *err;
        const auto& s = standin_.secrets();
        cfg_ = backend::BackendConfig{"127.0.0.1", standin_.port(), s.auth_login, s.sms_sign_prefix,
                                      s.sts_iv};
    }

    // The kind "none" is sent before a normal answer is expected again. A failed ASSERT leaves
    // this helper, not the test that called it.
    void fault(const std::string& endpoint, const std::string& kind) {
        httplib::Client c("127.0.0.1", standin_.port());
        auto res = c.Post(("/__standin/fault?endpoint=" + endpoint + "&kind=" + kind).c_str());
        ASSERT_TRUE(res && res->status == 200) << endpoint << "=" << kind;
    }

    std::string captchaText(const LoginSession& s) const {
        return standin_.last_console_value("captcha " + s.uuid() + ": ").value_or("");
    }
    // Looked up by phone number, not by session, so a test that needs an earlier code must read it
    // before the next one is sent.
    std::string sentCode() const {
        return standin_.last_console_value("sms code for " + kTel + ": ").value_or("");
    }
    // A session with a captcha issued and the SMS code sent.
    void sendCode(LoginSession& s) {
        // The captcha comes first because its text is found on the console under the session's
        // uuid and is then an argument of the request.
        ASSERT_TRUE(s.captcha());
        const auto step = s.requestSmsCode(kTel, captchaText(s));
        ASSERT_EQ(step.outcome, Outcome::Sent);
        EXPECT_STREQ(step.status, "验证码30分钟有效");
    }

    test::StandinProcess standin_;
    backend::BackendConfig cfg_;
};

TEST_F(LoginSessionTest, CaptchaCarriesThePictureAndItsBytes) {
    LoginSession s(cfg_);
    auto picture = s.captcha();
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_GT(picture->width, 0);
    // Three bytes per pixel with no padding between rows: a picture of 100 x 40 needs exactly
    // 12000. The cast makes the whole product a size_t.
    EXPECT_EQ(picture->rgb.size(), static_cast<size_t>(picture->width) * picture->height * 3);
    EXPECT_FALSE(picture->encoded.empty()) << "the terminal saves it for a viewer";
    EXPECT_FALSE(captchaText(s).empty()) << "issued for the session's uuid";

    fault("picture", "notjson");
    auto broken = s.captcha();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "获取图片验证码失败");
}

TEST_F(LoginSessionTest, SmsStepsSayWhatHappened) {
    LoginSession s(cfg_);
    ASSERT_TRUE(s.captcha());
    struct Row {
        std::string tel, patchca;
        Outcome outcome;
        const char* status;
    };
    // The first two rows hold ten digits instead of eleven, the second with dashes as well. Their
    // captcha is filled in, so the complaint is about the number; only the last row gets as far as
    // a refusal.
    const Row rows[] = {
        {"1380013800", "x", Outcome::NotSent, "请正确填写手机号"},
        {"138-0013-800", "x", Outcome::NotSent, "请正确填写手机号"},
        {kTel, "", Outcome::NotSent, "请填写图形验证码"},
        {kTel, "wrong", Outcome::Refused, "获取验证码失败"},
    };
    for (const Row& r : rows) {
        const auto step = s.requestSmsCode(r.tel, r.patchca);
        EXPECT_EQ(step.outcome, r.outcome) << r.tel << " / " << r.patchca;
        EXPECT_STREQ(step.status, r.status) << r.tel << " / " << r.patchca;
    }
    EXPECT_EQ(sentCode(), "") << "no code was sent";

    ASSERT_TRUE(s.captcha());
    // The captcha is fresh and its text is right, so NoAnswer can come only from the dropped
    // request and not from a refusal.
    fault("code", "drop");
    const auto dropped = s.requestSmsCode(kTel, captchaText(s));
    EXPECT_EQ(dropped.outcome, Outcome::NoAnswer);
    EXPECT_STREQ(dropped.status, "获取短信验证码失败");
}

TEST_F(LoginSessionTest, FinishChecksTheCodeThenTheActivityList) {
    LoginSession s(cfg_);
    auto before = s.finish(kTel, "123456");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "登录失败") << "no code sent yet";

    sendCode(s);
    const std::string code = sentCode();
    ASSERT_GT(code.size(), 1u);
    auto wrong = s.finish(kTel, code + "0");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "登录失败");

    // The same right code is used for this try and the two after it: neither a wrong code nor a
    // failed activity list may use it up, or the last finish would fail.
    fault("activity", "short");
    auto shortList = s.finish(kTel, code);
    ASSERT_FALSE(shortList);
    EXPECT_EQ(shortList.error(), "获取活动列表失败") << "10 bytes";
    fault("activity", "drop");
    auto noList = s.finish(kTel, code);
    ASSERT_FALSE(noList);
    EXPECT_EQ(noList.error(), "登录失败");
    fault("activity", "none");

    // The phone number is the one at the moment of success.
    auto ok = s.finish("13900000000", code);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->user.uid, (UserId{"10001", true}));
    EXPECT_EQ(ok->user.name, "张三");
    EXPECT_EQ(ok->tel, "13900000000");
    EXPECT_GT(ok->activityAnswer.size(), 10u);
    EXPECT_NE(ok->activityAnswer.find("activity_title"), std::string::npos);
}

TEST_F(LoginSessionTest, ANewCodeReplacesTheOldOne) {
    LoginSession s(cfg_);
    sendCode(s);
    const std::string first = sentCode();
    sendCode(s);
    const std::string second = sentCode();
    // With equal codes the old one would rightly be accepted and the next expectation would fail
    // for no reason.
    if (first == second) GTEST_SKIP() << "the stand-in sent the same code twice";
    EXPECT_FALSE(s.finish(kTel, first));
    EXPECT_TRUE(s.finish(kTel, second));
}

} // namespace
} // namespace quevra
