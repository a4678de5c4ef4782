#pragma once
// The report at the end of a run: the counts and every file that did not end
// safe with its reason, in a scrolling text (a run can fail hundreds of
// files), and "重传失败文件" when there are such files.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace quevra::gui {

class RunReportDialog : public wxDialog {
  public:
    RunReportDialog(wxWindow* parent, const wxString& report, bool offerRetry);

    wxTextCtrl* text = nullptr;
    wxButton* btnRetry = nullptr; // null when not offered
    wxButton* btnClose = nullptr;
};

} // namespace quevra::gui
