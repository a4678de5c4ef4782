#include "gui/loginDialog.h"

#include "gui/interfaceLanguage.h"

#include "backend/activityList.h"
#include "backend/captcha.h"
#include "backend/smsCode.h"
#include "utils/digits.h"
#include "utils/uuid.h"

#include <wx/gbsizer.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstring>

namespace quevra::gui {

namespace {

std::string utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

wxBitmap to_bitmap(const backend::Picture& p) {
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
      cfg_(std::move(cfg)), pwd_(std::string()), timer_(this) {
    Centre();
    drawFrame();
    waitTime_ = 120;
    pwd_ = std::string();
    uname_.clear();
}

void loginDialog::setTip(const char* utf8) {
    labelTopTip->SetLabel(T(utf8));
}

void loginDialog::drawFrame() {
    auto* panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    labelTopTip = new wxStaticText(panel, wxID_ANY, T("请输入手机号和验证码"));
    auto* grid = new wxGridBagSizer(3, 3);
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

    uuid_ = get_uuid();
    if (!getGraphCode()) getGraphCode();

    graphCode = new wxBitmapButton(panel, wxID_ANY, bmp_.IsOk() ? bmp_ : placeholder());
    graphCode->Bind(wxEVT_BUTTON, &loginDialog::eventGraphCode, this);

    grid->Add(labelTel, wxGBPosition(0, 0), wxGBSpan(1, 1));
    grid->Add(editTel, wxGBPosition(0, 1), wxGBSpan(1, 1));
    grid->Add(labelWaitTime, wxGBPosition(0, 2), wxGBSpan(1, 1));
    grid->Add(labelGraphCode, wxGBPosition(1, 0), wxGBSpan(1, 1), wxALIGN_CENTER);
    grid->Add(editGraphCode, wxGBPosition(1, 1), wxGBSpan(1, 1), wxALIGN_CENTER);
    grid->Add(graphCode, wxGBPosition(1, 2), wxGBSpan(1, 1));
    grid->Add(labelCheckCode, wxGBPosition(2, 0), wxGBSpan(1, 1));
    grid->Add(editCheckCode, wxGBPosition(2, 1), wxGBSpan(1, 1));
    grid->Add(btnCheckCode, wxGBPosition(2, 2), wxGBSpan(1, 1));

    btnOK = new wxButton(panel, wxID_OK, T("确认"));
    btnCANCEL = new wxButton(panel, wxID_CANCEL, T("取消"));
    btnOK->SetDefault();
    btnOK->Disable();
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(btnOK);
    buttons->AddButton(btnCANCEL);
    buttons->Realize();

    box->Add(labelTopTip, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    box->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    box->Add(buttons, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    panel->SetSizer(box);
    // 325 x 200 holds the widgets at Windows' metrics; GTK's are larger and
    // the captcha picture would be cut off, so grow to what the layout needs.
    const wxSize need = box->GetMinSize();
    const wxSize have = GetClientSize();
    if (need.x > have.x || need.y > have.y) {
        SetClientSize(wxSize(std::max(need.x, have.x), std::max(need.y, have.y)));
        Centre();
    }
    panel->Layout();

    Bind(wxEVT_TIMER, &loginDialog::OnTimer, this, timer_.GetId());
}

bool loginDialog::getGraphCode() {
    auto picture = backend::getGraphCode(cfg_, uuid_);
    wxBitmap fresh = picture ? to_bitmap(*picture) : wxBitmap();
    if (!fresh.IsOk()) {
        setTip("获取图片验证码失败");
        return false;
    }
    bmp_ = fresh;
    if (graphCode) {
        graphCode->SetBitmap(bmp_);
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
    btnOK->Enable(valid_phone(utf8(editTel->GetValue())) && !editCheckCode->GetValue().empty());
}

void loginDialog::eventGetCheckCode(wxCommandEvent&) {
    const std::string tel = utf8(editTel->GetValue());
    if (!valid_phone(tel)) return setTip("请正确填写手机号");
    if (editGraphCode->GetValue().empty()) return setTip("请填写图形验证码");

    const backend::SmsAnswer sms =
        backend::requestSmsCode(cfg_, tel, utf8(editGraphCode->GetValue()), uuid_);
    if (sms.outcome == backend::SmsAnswer::Outcome::NoAnswer) return setTip("获取短信验证码失败");
    if (sms.outcome != backend::SmsAnswer::Outcome::Ok) {
        setTip("获取验证码失败");
        getGraphCode();
        return;
    }
    uid_ = sms.uid;
    pwd_ = sms.code;
    uname_ = sms.name;
    setTip("验证码30分钟有效");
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
    const std::string typed = utf8(editCheckCode->GetValue());
    if (!backend::smsCodeMatches(pwd_, typed)) {
        setTip("登录失败");
        return std::nullopt;
    }
    const Answer activities = backend::requestActivityList(cfg_, uid_);
    if (!activities) {
        setTip("登录失败");
        return std::nullopt;
    }
    if (activities->size() <= 10) {
        setTip("获取活动列表失败");
        return std::nullopt;
    }
    return LoginOutcome{LoginUser{uid_, uname_}, *activities, utf8(editTel->GetValue())};
}

LoginOutcome loginDialog::Show() {
    while (true) {
        if (modalHook_) CallAfter(modalHook_);
        const int rc = ShowModal();
        timer_.Stop();
        if (rc == wxID_CANCEL) return {};
        if (rc != wxID_OK) continue;
        btnOK->Disable();
        if (auto outcome = checkLogin()) return *outcome;
        btnOK->Enable();
    }
}

} // namespace quevra::gui
