#pragma once
// Every modal box the windows show goes through this seam, so tests answer
// them instead of a person.

#include <wx/notifmsg.h>
#include <wx/string.h>
#include <wx/window.h>

#include <memory>
#include <optional>

namespace quevra::gui {

class DialogProvider {
  public:
    virtual ~DialogProvider() = default;
    // Caption "提示", an OK button, an information icon.
    virtual void message(const wxString& text) = 0;
    // Modal Yes/No dialog without parent, as wide as its caption; true on Yes.
    virtual bool confirm(const wxString& text, const wxString& caption) = 0;
    // Modal directory chooser opening at `startAt` (when not empty); nullopt
    // when cancelled.
    virtual std::optional<wxString> chooseFolder(wxWindow* parent, const wxString& prompt,
                                                 const wxString& startAt) = 0;
    // The report of a run that has ended: caption "传输报告", an OK button,
    // and "重传失败文件" when `offerRetry`; true when that was chosen.
    virtual bool runReport(const wxString& text, bool offerRetry) = 0;
    // A desktop notice that goes away by itself (the end of a run), with a
    // warning icon when `problem`.
    virtual void notice(wxWindow* parent, const wxString& title, const wxString& text,
                        bool problem) = 0;
};

// The real dialogs.
class WxDialogs : public DialogProvider {
  public:
    void message(const wxString& text) override;
    bool confirm(const wxString& text, const wxString& caption) override;
    std::optional<wxString> chooseFolder(wxWindow* parent, const wxString& prompt,
                                         const wxString& startAt) override;
    bool runReport(const wxString& text, bool offerRetry) override;
    // The desktop's notification service, else the toolkit's own popup.
    void notice(wxWindow* parent, const wxString& title, const wxString& text,
                bool problem) override;

  private:
    // A popup notice closes when its object goes; it lives until the next.
    std::unique_ptr<wxNotificationMessageBase> notice_;
};

} // namespace quevra::gui
