// The login dialog with real widgets against the stand-in.
#include "gui_fixture.h"

#include "gui/loginDialog.h"

#include <wx/app.h>

namespace quevra::test {
namespace {

constexpr const char* kTel = "13800138000";

class LoginDialogTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        startStandin();
    }
    void TearDown() override {
        if (dlg) dlg->Destroy();
        pumpPending();
        GuiTest::TearDown();
    }
    void open() {
        dlg = new gui::loginDialog(nullptr, wxString::FromUTF8("短视频 Login"), config());
    }
    std::string tip() const { return utf8(dlg->labelTopTip->GetLabel()); }
    int captchasIssued() const {
        // The key holds the dialog's uuid, so only captchas issued for this dialog are counted,
        // one for each time the key appears in the console.
        const std::string console = standin.console(), key = "captcha " + dlg->uuid() + ": ";
        int n = 0;
        for (auto at = console.find(key); at != std::string::npos; at = console.find(key, at + 1))
            ++n;
        return n;
    }
    std::string captchaText() const {
        // A renewed captcha is printed under the same uuid, so the last value is the one that
        // matches the picture now shown. Without any, the result is an empty string.
        return standin.last_console_value("captcha " + dlg->uuid() + ": ").value_or("");
    }
    // Phone, captcha and SMS request; the code the stand-in sent.
    std::string requestCode() {
        dlg->editTel->SetValue(kTel);
        dlg->editGraphCode->SetValue(wxString::FromUTF8(captchaText()));
        click(dlg->btnCheckCode);
        // This tip shows that the request was accepted; after a refusal the console would have no
        // new code to read.
        EXPECT_EQ(tip(), "验证码30分钟有效");
        return standin.last_console_value(std::string("sms code for ") + kTel + ": ").value_or("");
    }
    // Runs Show(); each modal run gets the next step of `steps`; a run with no
    // step left is cancelled so a broken test cannot hang.
    gui::LoginOutcome runLogin(std::vector<std::function<void()>> steps) {
        size_t next = 0;
        // The hook refers to next and steps, which are locals here, so it may run only during the
        // Show() below.
        dlg->setModalHook([&] {
            if (next >= steps.size()) {
                ADD_FAILURE() << "the dialog was shown more often than the test expected";
                dlg->EndModal(wxID_CANCEL);
                return;
            }
            // The index moves on before the step runs, so a step that returns early through a
            // failed ASSERT is not repeated in the next modal run.
            steps[next++]();
        });
        auto outcome = dlg->Show();
        // Catches the opposite case as well: a dialog that closed before all steps had their turn.
        EXPECT_EQ(next, steps.size()) << "modal runs";
        return outcome;
    }

    gui::loginDialog* dlg = nullptr;
};

TEST_F(LoginDialogTest, OpensWithTheCaptchaPictureAndOkDisabled) {
    open();
    EXPECT_TRUE(dlg->hasCaptchaPicture());
    EXPECT_FALSE(captchaText().empty()) << "the stand-in issued no captcha for the dialog's uuid";
    EXPECT_GT(dlg->graphCode->GetBitmap().GetWidth(), 0);
    EXPECT_EQ(tip(), "请输入手机号和验证码");
    EXPECT_EQ(dlg->GetTitle().utf8_string(), "短视频 Login");
    // 325 x 200, or more where the platform's widgets need it; nothing cut off.
    EXPECT_GE(dlg->GetSize().x, 325);
    EXPECT_GE(dlg->GetSize().y, 200);
    for (wxWindow* w : {static_cast<wxWindow*>(dlg->graphCode), static_cast<wxWindow*>(dlg->btnOK),
                        static_cast<wxWindow*>(dlg->btnCheckCode)}) {
        const wxRect r = w->GetRect();
        EXPECT_LE(r.GetRight(), dlg->GetClientSize().x) << utf8(w->GetLabel());
        EXPECT_LE(r.GetBottom(), dlg->GetClientSize().y) << utf8(w->GetLabel());
    }
    EXPECT_FALSE(dlg->btnOK->IsEnabled());
    EXPECT_EQ(utf8(dlg->btnOK->GetLabel()), "确认");
    EXPECT_EQ(utf8(dlg->btnCANCEL->GetLabel()), "取消");

    // Pressing the picture fetches a new captcha for the same uuid.
    const std::string uuid = dlg->uuid();
    click(dlg->graphCode);
    EXPECT_EQ(dlg->uuid(), uuid);
    // One captcha from opening the dialog and one from the press.
    EXPECT_EQ(captchasIssued(), 2);
}

TEST_F(LoginDialogTest, PhoneTextsThatAreNoPhoneNumberKeepOkDisabledAndSendNothing) {
    open();
    // In order: ten digits, twelve digits, a space inside, then three texts of eleven characters
    // with one that is no digit. The last three would pass a check of length alone.
    const char* bad[] = {"1380013800",  "138001380001", "1380013 8000",
                         "+1380013800", "138-0013800",  "1380013800a"};
    for (const char* tel : bad) {
        SCOPED_TRACE(tel);
        dlg->editTel->SetValue(wxString::FromUTF8(tel));
        // The other two fields are filled in, so only the phone number can be what keeps OK
        // disabled and stops the SMS request.
        dlg->editGraphCode->SetValue("abcd");
        dlg->editCheckCode->SetValue("123456");
        EXPECT_FALSE(dlg->btnOK->IsEnabled());
        click(dlg->btnCheckCode);
        EXPECT_EQ(tip(), "请正确填写手机号");
    }
    EXPECT_EQ(requestLog().find("/vendra/py/getCode"), std::string::npos);

    // Full-width digits are digits; the captcha field plays no part in OK.
    dlg->editGraphCode->SetValue("");
    // The same eleven digits as kTel, but 33 bytes in UTF-8, so a count of bytes would refuse
    // them. The SMS code field still holds 123456 from the loop, which OK needs as well.
    dlg->editTel->SetValue(wxString::FromUTF8("１３８００１３８０００"));
    EXPECT_TRUE(dlg->btnOK->IsEnabled());
    dlg->editCheckCode->SetValue("");
    EXPECT_FALSE(dlg->btnOK->IsEnabled());
}

TEST_F(LoginDialogTest, EmptyCaptchaTextSendsNothing) {
    open();
    dlg->editTel->SetValue(kTel);
    // The phone number is valid here, so the empty captcha field alone stops the request.
    click(dlg->btnCheckCode);
    EXPECT_EQ(tip(), "请填写图形验证码");
    EXPECT_EQ(requestLog().find("/vendra/py/getCode"), std::string::npos);
    EXPECT_TRUE(dlg->btnCheckCode->IsEnabled());
}

TEST_F(LoginDialogTest, WrongCaptchaAnswerRenewsThePicture) {
    open();
    dlg->editTel->SetValue(kTel);
    dlg->editGraphCode->SetValue("zzzz-wrong");
    click(dlg->btnCheckCode);
    EXPECT_EQ(tip(), "获取验证码失败");
    // The first was issued when the dialog opened.
    EXPECT_EQ(captchasIssued(), 2) << "one new captcha after a refused SMS request";
    EXPECT_TRUE(dlg->btnCheckCode->IsEnabled());
    EXPECT_FALSE(dlg->timerRunning());
}

TEST_F(LoginDialogTest, CountdownDisablesTheSmsButtonFor120Seconds) {
    open();
    requestCode();
    EXPECT_TRUE(dlg->timerRunning());
    EXPECT_FALSE(dlg->btnCheckCode->IsEnabled());
    wxTimer timer;
    wxTimerEvent tick(timer);
    // The ticks are delivered by hand, so the test need not wait two minutes. The first one shows
    // 120 rather than 119.
    dlg->OnTimer(tick);
    EXPECT_EQ(utf8(dlg->labelWaitTime->GetLabel()), "120 秒");
    // 119 more ticks take the label from 120 to 1. The tick after the loop, number 121 in all,
    // clears the label and enables the button.
    for (int i = 0; i < 119; ++i)
        dlg->OnTimer(tick);
    EXPECT_EQ(utf8(dlg->labelWaitTime->GetLabel()), "1 秒");
    EXPECT_FALSE(dlg->btnCheckCode->IsEnabled());
    dlg->OnTimer(tick);
    EXPECT_EQ(utf8(dlg->labelWaitTime->GetLabel()), "");
    EXPECT_TRUE(dlg->btnCheckCode->IsEnabled());
    EXPECT_FALSE(dlg->timerRunning());
}

TEST_F(LoginDialogTest, WrongCodeFailsThenTheRightCodeLogsIn) {
    open();
    std::string code;
    const auto outcome = runLogin({
        [&] {
            code = requestCode();
            // A failed ASSERT inside a step leaves only that lambda, not the whole test.
            ASSERT_EQ(code.size(), 6u);
            dlg->editCheckCode->SetValue(code == "111111" ? "222222" : "111111");
            click(dlg->btnOK);
        },
        [&] {
            EXPECT_EQ(tip(), "登录失败");
            // The countdown stays frozen and the SMS button disabled.
            EXPECT_FALSE(dlg->timerRunning());
            EXPECT_FALSE(dlg->btnCheckCode->IsEnabled());
            // One character never matches, even the backend's own.
            dlg->editCheckCode->SetValue(wxString::FromUTF8(code.substr(0, 1)));
            click(dlg->btnOK);
        },
        [&] {
            EXPECT_EQ(tip(), "登录失败");
            // The code from the first step still logs in after two failed tries, so a failure does
            // not use it up.
            dlg->editCheckCode->SetValue(wxString::FromUTF8(code));
            click(dlg->btnOK);
        },
    });
    // ASSERT rather than EXPECT, because the lines below dereference the user.
    ASSERT_TRUE(outcome.user);
    EXPECT_EQ(outcome.user->uid.text, "10001");
    EXPECT_EQ(outcome.user->name, "张三");
    EXPECT_EQ(outcome.tel, kTel);
    ASSERT_TRUE(outcome.activityAnswer);
    EXPECT_GT(outcome.activityAnswer->size(), 10u);
    EXPECT_NE(outcome.activityAnswer->find("activity_title"), std::string::npos);
    EXPECT_FALSE(dlg->timerRunning());
}

TEST_F(LoginDialogTest, OkBeforeAnyCodeFailsAndCancelReturnsNothing) {
    open();
    const auto outcome = runLogin({
        [&] {
            dlg->editTel->SetValue(kTel);
            dlg->editCheckCode->SetValue("123456");
            // Phone and code are filled in, so OK can be pressed, but no SMS was requested and the
            // login has to fail.
            click(dlg->btnOK);
        },
        [&] {
            EXPECT_EQ(tip(), "登录失败");
            requestCode();
            click(dlg->btnCANCEL);
        },
    });
    EXPECT_FALSE(outcome.user);
    EXPECT_FALSE(outcome.activityAnswer);
    // The number typed into the dialog is not handed out after a cancel.
    EXPECT_EQ(outcome.tel, "");
}

TEST_F(LoginDialogTest, ShortActivityAnswerKeepsTheDialogOpen) {
    open();
    // Set once the dialog is open, so the fault meets only the requests that follow.
    setFault("activity", "short");
    std::string code;
    const auto outcome = runLogin({
        [&] {
            code = requestCode();
            dlg->editCheckCode->SetValue(wxString::FromUTF8(code));
            click(dlg->btnOK);
        },
        [&] {
            EXPECT_EQ(tip(), "获取活动列表失败");
            EXPECT_TRUE(dlg->btnOK->IsEnabled());
            // With the fault lifted, a second press on the unchanged fields succeeds; the user
            // need not ask for another SMS code.
            setFault("activity", "none");
            click(dlg->btnOK);
        },
    });
    ASSERT_TRUE(outcome.user);
    EXPECT_EQ(outcome.tel, kTel);
}

TEST_F(LoginDialogTest, NoActivityAnswerAtAllIsALoginFailure) {
    open();
    // Unlike the short answer in the test above, a dropped one is reported as a failed login, and
    // the outcome has no user although the code was right.
    setFault("activity", "drop");
    const auto outcome = runLogin({
        [&] {
            dlg->editCheckCode->SetValue(wxString::FromUTF8(requestCode()));
            click(dlg->btnOK);
        },
        [&] {
            EXPECT_EQ(tip(), "登录失败");
            click(dlg->btnCANCEL);
        },
    });
    EXPECT_FALSE(outcome.user);
}

TEST_F(LoginDialogTest, Screenshot) {
    open();
    bool saved = false;
    const auto file = screenshotFolder(root() / "shots") / "login-dialog.png";
    // The picture is taken inside the modal run, while the dialog is on the screen. Its result is
    // checked only after the cancel, so a failed capture cannot leave the dialog open.
    runLogin({[&] {
        dlg->editTel->SetValue(kTel);
        dlg->editGraphCode->SetValue(wxString::FromUTF8(captchaText()));
        saved = saveScreenshot(dlg, file);
        click(dlg->btnCANCEL);
    }});
    EXPECT_TRUE(saved) << file;
}

} // namespace
} // namespace quevra::test
