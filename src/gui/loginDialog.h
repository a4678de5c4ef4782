#pragma once
// The modal login: phone number, picture captcha, SMS code. Show() runs it
// until the user has logged in or cancelled.

#include "backend/backendConfig.h"
#include "core/loginSession.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>
#include <optional>
#include <string>

namespace quevra::gui {

using quevra::LoginUser;

struct LoginOutcome {
    std::optional<LoginUser> user;             // none after a cancel
    std::optional<std::string> activityAnswer; // raw, more than 10 bytes
    std::string tel;                           // empty after a cancel
};

class loginDialog : public wxDialog {
  public:
    loginDialog(wxWindow* parent, const wxString& title, backend::BackendConfig cfg,
                const wxSize& size = wxSize(325, 200));

    // Runs the dialog modally, again after every failed OK, until success or
    // cancel. Takes the place of the ordinary showing of the dialog.
    LoginOutcome Show();

    // Called (posted to the event loop) each time a modal run begins; tests
    // drive the dialog from it.
    void setModalHook(std::function<void()> hook) { modalHook_ = std::move(hook); }

    const std::string& uuid() const { return session_.uuid(); }
    bool timerRunning() const { return timer_.IsRunning(); }
    bool hasCaptchaPicture() const { return bmp_.IsOk(); }

    wxStaticText* labelTopTip = nullptr;
    wxStaticText* labelTel = nullptr;
    wxTextCtrl* editTel = nullptr;
    wxButton* btnCheckCode = nullptr;
    wxStaticText* labelGraphCode = nullptr;
    wxTextCtrl* editGraphCode = nullptr;
    wxStaticText* labelCheckCode = nullptr;
    wxTextCtrl* editCheckCode = nullptr;
    wxStaticText* labelWaitTime = nullptr;
    wxBitmapButton* graphCode = nullptr;
    wxButton* btnOK = nullptr;
    wxButton* btnCANCEL = nullptr;

    // The handlers, public so tests can fire a tick without waiting a second.
    void eventGetCheckCode(wxCommandEvent&);
    void eventGraphCode(wxCommandEvent&);
    void OnTimer(wxTimerEvent&);

  private:
    void drawFrame();
    void createFields(wxPanel* panel);
    wxSizer* layOutFields();
    wxSizer* createButtons(wxPanel* panel);
    void growToFit(wxSizer* box);
    bool getGraphCode();
    void eventInputText(wxCommandEvent&);
    void inputText();
    // The checks after OK; the outcome on success, nullopt (label set) on failure.
    std::optional<LoginOutcome> checkLogin();
    void setTip(const char* utf8);

    LoginSession session_;
    wxBitmap bmp_;
    int waitTime_ = 120;
    wxTimer timer_;
    std::function<void()> modalHook_;
};

} // namespace quevra::gui
