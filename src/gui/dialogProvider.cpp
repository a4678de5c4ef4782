/*
 * Turns requests into wxWidgets boxes that are built on the spot, run modally and reduced to a
 * plain answer, except for a notice, whose object is kept because it outlasts the call.
 */
#include "gui/dialogProvider.h"

#include "gui/confirmDialog.h"
#include "gui/interfaceLanguage.h"
#include "gui/runReportDialog.h"

#include <wx/dirdlg.h>
#include <wx/generic/notifmsg.h>
#include <wx/msgdlg.h>

namespace quevra::gui {

void WxDialogs::message(const wxString& text) {
    wxMessageBox(text, T("提示"), wxOK | wxICON_INFORMATION);
}

bool WxDialogs::confirm(const wxString& text, const wxString& caption) {
    ConfirmDialog dlg(nullptr, text, caption);
    // Any result but wxID_YES is a no, closing the dialog included.
    return dlg.ShowModal() == wxID_YES;
}

std::optional<wxString> WxDialogs::chooseFolder(wxWindow* parent, const wxString& prompt,
                                                const wxString& startAt) {
    wxDirDialog dlg(parent, prompt, startAt, wxDD_DEFAULT_STYLE);
    // Cancelling yields nullopt, so a caller need not read a meaning into an empty path.
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.GetPath();
}

bool WxDialogs::runReport(const wxString& text, bool offerRetry) {
    RunReportDialog dlg(nullptr, text, offerRetry);
    return dlg.ShowModal() == wxID_YES;
}

void WxDialogs::notice(wxWindow* parent, const wxString& title, const wxString& text,
                       bool problem) {
    const int flags = problem ? wxICON_WARNING : wxICON_INFORMATION;
    notice_ = std::make_unique<wxNotificationMessage>(title, text, parent, flags);
    // When Show() returns false, the generic notice drawn by the toolkit takes this one's place.
    if (notice_->Show()) return;
    // No notification service on this desktop (a bare X session).
    notice_ = std::make_unique<wxGenericNotificationMessage>(title, text, parent, flags);
    notice_->Show();
}

} // namespace quevra::gui
