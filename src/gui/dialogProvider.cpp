#include "gui/dialogProvider.h"

#include "gui/interfaceLanguage.h"
#include "gui/runReportDialog.h"

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

namespace quevra::gui {

void WxDialogs::message(const wxString& text) {
    wxMessageBox(text, T("提示"), wxOK | wxICON_INFORMATION);
}

bool WxDialogs::confirm(const wxString& text, const wxString& caption) {
    wxMessageDialog dlg(nullptr, text, caption, wxYES_NO | wxICON_QUESTION);
    return dlg.ShowModal() == wxID_YES;
}

std::optional<wxString> WxDialogs::chooseFolder(wxWindow* parent, const wxString& prompt,
                                                const wxString& startAt) {
    wxDirDialog dlg(parent, prompt, startAt, wxDD_DEFAULT_STYLE);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.GetPath();
}

bool WxDialogs::runReport(const wxString& text, bool offerRetry) {
    RunReportDialog dlg(nullptr, text, offerRetry);
    return dlg.ShowModal() == wxID_YES;
}

} // namespace quevra::gui
