/*
 * Runs a login by phone number and SMS code on top of a LoginSession, which makes the requests
 * while this class keeps the widgets. The constructor builds the window and fetches the first
 * captcha; Show() then repeats the modal dialog until a login succeeds or the user cancels. The
 * captcha text goes with the request for an SMS code, and the SMS code goes with the final login.
 * Failures appear in the tip line at the top, so that label must exist before the first request.
 */
#include "gui/loginDialog.h"

#include "gui/interfaceLanguage.h"
#include "gui/programIcon.h"
#include "gui/wxText.h"

#include "utils/digits.h"

#include <wx/gbsizer.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstring>

namespace quevra::gui {

namespace {

wxBitmap to_bitmap(const backend::Picture& p) {
    // Too few bytes are refused as well, since memcpy() reads width * height * 3 of them, 9000 for
    // 100 x 30. The cast makes the product a size_t, so large sizes do not overflow int.
    if (p.width <= 0 || p.height <= 0 || p.rgb.size() < static_cast<size_t>(p.width) * p.height * 3)
        return {};
    wxImage img(p.width, p.height, false);
    std::memcpy(img.GetData(), p.rgb.data(), static_cast<size_t>(p.width) * p.height * 3);
    return wxBitmap(img);
}

// What graphCode shows until a captcha was ever loaded: a plain grey field,
// pressing it fetches again.
wxBitmap placeholder() {
    wxImage img(100, 30);
    img.SetRGB(wxRect(0, 0, 100, 30), 220, 220, 220);
    return wxBitmap(img);
}

} // namespace

loginDialog::loginDialog(wxWindow* parent, const wxString& title, backend::BackendConfig cfg,
                         const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE),
      session_(std::move(cfg)), timer_(this) {
    use_program_icon(*this);
    Centre();
    drawFrame();
}

void loginDialog::setTip(const char* utf8) {
    labelTopTip->SetLabel(T(utf8));
}

void loginDialog::drawFrame() {
    auto* panel = new wxPanel(this);
    labelTopTip = new wxStaticText(panel, wxID_ANY, T("请输入手机号和验证码"));
    createFields(panel);
    // Tries twice at most. The button does not exist yet, so getGraphCode() only stores the
    // picture in bmp_, and the button is then created with it or with the placeholder.
    if (!getGraphCode()) getGraphCode();
    graphCode = new wxBitmapButton(panel, wxID_ANY, bmp_.IsOk() ? bmp_ : placeholder());
    graphCode->Bind(wxEVT_BUTTON, &loginDialog::eventGraphCode, this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(labelTopTip, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // layOutFields() places graphCode in the grid, so the button has to exist by now.
    box->Add(layOutFields(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    box->Add(createButtons(panel), 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    panel->SetSizer(box);
    growToFit(box);
    panel->Layout();
    Bind(wxEVT_TIMER, &loginDialog::OnTimer, this, timer_.GetId());
}

void loginDialog::createFields(wxPanel* panel) {
    labelTel = new wxStaticText(panel, wxID_ANY, T("手机号"));
    editTel = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(151, -1),
                             wxTE_LEFT);
    btnCheckCode = new wxButton(panel, wxID_ANY, T("获取验证码"));
    labelGraphCode = new wxStaticText(panel, wxID_ANY, T("图片验证码"));
    editGraphCode = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxSize(151, -1), wxTE_LEFT);
    labelCheckCode = new wxStaticText(panel, wxID_ANY, T("短信验证码"));
    editCheckCode = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxSize(151, -1), wxTE_LEFT);
    labelWaitTime = new wxStaticText(panel, wxID_ANY, wxEmptyString);
    editTel->Bind(wxEVT_TEXT, &loginDialog::eventInputText, this);
    editCheckCode->Bind(wxEVT_TEXT, &loginDialog::eventInputText, this);
    btnCheckCode->Bind(wxEVT_BUTTON, &loginDialog::eventGetCheckCode, this);
}

// The countdown right of the phone, the picture right of the captcha text and
// the SMS button right of the code.
wxSizer* loginDialog::layOutFields() {
    auto* grid = new wxGridBagSizer(3, 3);
    grid->Add(labelTel, wxGBPosition(0, 0), wxGBSpan(1, 1));
    grid->Add(editTel, wxGBPosition(0, 1), wxGBSpan(1, 1));
    grid->Add(labelWaitTime, wxGBPosition(0, 2), wxGBSpan(1, 1));
    grid->Add(labelGraphCode, wxGBPosition(1, 0), wxGBSpan(1, 1), wxALIGN_CENTER);
    grid->Add(editGraphCode, wxGBPosition(1, 1), wxGBSpan(1, 1), wxALIGN_CENTER);
    grid->Add(graphCode, wxGBPosition(1, 2), wxGBSpan(1, 1));
    grid->Add(labelCheckCode, wxGBPosition(2, 0), wxGBSpan(1, 1));
    grid->Add(editCheckCode, wxGBPosition(2, 1), wxGBSpan(1, 1));
    grid->Add(btnCheckCode, wxGBPosition(2, 2), wxGBSpan(1, 1));
    return grid;
}

wxSizer* loginDialog::createButtons(wxPanel* panel) {
    btnOK = new wxButton(panel, wxID_OK, T("确认"));
    btnCANCEL = new wxButton(panel, wxID_CANCEL, T("取消"));
    btnOK->SetDefault();
    // Stays off until inputText() finds a valid phone number and a code.
    btnOK->Disable();
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(btnOK);
    buttons->AddButton(btnCANCEL);
    // Realize() puts the buttons in the platform's order and has to follow the last AddButton().
    buttons->Realize();
    return buttons;
}

// 325 x 200 holds the widgets at Windows' metrics; GTK's are larger and the
// captcha picture would be cut off, so grow to what the layout needs.
void loginDialog::growToFit(wxSizer* box) {
    const wxSize need = box->GetMinSize();
    const wxSize have = GetClientSize();
    if (need.x <= have.x && need.y <= have.y) return;
    // Each axis takes the larger value, so the dialog never shrinks: needing 340 x 190 with 325 x
    // 200 at hand gives 340 x 200.
    SetClientSize(wxSize(std::max(need.x, have.x), std::max(need.y, have.y)));
    Centre();
}

bool loginDialog::getGraphCode() {
    auto picture = session_.captcha();
    // A failed request and an unusable picture end alike: the tip says so, and bmp_ and the button
    // keep what they had.
    wxBitmap fresh = picture ? to_bitmap(*picture) : wxBitmap();
    if (!fresh.IsOk()) {
        setTip("获取图片验证码失败");
        return false;
    }
    bmp_ = fresh;
    if (graphCode) {
        graphCode->SetBitmap(bmp_);
        // The new picture may differ in size, so the panel is laid out again.
        graphCode->GetParent()->Layout();
    }
    return true;
}

void loginDialog::eventGraphCode(wxCommandEvent&) {
    if (!getGraphCode()) getGraphCode();
}

void loginDialog::eventInputText(wxCommandEvent& e) {
    inputText();
    e.Skip();
}

void loginDialog::inputText() {
    // The captcha text plays no part here, as finish() does not take it.
    btnOK->Enable(valid_phone(utf8(editTel->GetValue())) && !editCheckCode->GetValue().empty());
}

void loginDialog::eventGetCheckCode(wxCommandEvent&) {
    using Outcome = LoginSession::SmsStep::Outcome;
    const LoginSession::SmsStep step =
        session_.requestSmsCode(utf8(editTel->GetValue()), utf8(editGraphCode->GetValue()));
    setTip(step.status);
    // A refused captcha is used up; a failed fetch of the new one says so instead.
    if (step.outcome == Outcome::Refused) getGraphCode();
    if (step.outcome != Outcome::Sent) return;
    // The first tick shows 120 and the 120th shows 1; the tick after that finds 0, clears the
    // label and enables the button, about 121 seconds after the start.
    waitTime_ = 120;
    btnCheckCode->Disable();
    timer_.Start(1000, wxTIMER_CONTINUOUS);
}

void loginDialog::OnTimer(wxTimerEvent&) {
    if (waitTime_ == 0) {
        timer_.Stop();
        labelWaitTime->SetLabel(wxEmptyString);
        btnCheckCode->Enable();
        return;
    }
    labelWaitTime->SetLabel(wxString::Format("%d", waitTime_) + T(" 秒"));
    --waitTime_;
}

std::optional<LoginOutcome> loginDialog::checkLogin() {
    auto login = session_.finish(utf8(editTel->GetValue()), utf8(editCheckCode->GetValue()));
    if (!login) {
        setTip(login.error().c_str());
        return std::nullopt;
    }
    return LoginOutcome{login->user, std::move(login->activityAnswer), login->tel};
}

// Not an override of wxDialog's Show(bool) but a separate function that hides it: it blocks until
// a login succeeds or is cancelled, and a cancel returns a default LoginOutcome.
LoginOutcome loginDialog::Show() {
    while (true) {
        // Queued before ShowModal() blocks, so the hook runs inside the modal loop, once per
        // round.
        if (modalHook_) CallAfter(modalHook_);
        const int rc = ShowModal();
        timer_.Stop();
        if (rc == wxID_CANCEL) return {};
        if (rc != wxID_OK) continue;
        btnOK->Disable();
        // A failed login leaves its reason in the tip, and the next round shows the same widgets
        // with the typed values kept.
        if (auto outcome = checkLogin()) return *outcome;
        btnOK->Enable();
    }
}

} // namespace quevra::gui
