/*
 * Builds the end-of-run report as a modal dialog whose result is wxID_YES when the user asks for a
 * retry and wxID_OK for every other way out.
 */
#include "gui/runReportDialog.h"

#include "gui/interfaceLanguage.h"
#include "gui/programIcon.h"

#include <wx/sizer.h>

namespace quevra::gui {

RunReportDialog::RunReportDialog(wxWindow* parent, const wxString& report, bool offerRetry)
    : wxDialog(parent, wxID_ANY, T("传输报告"), wxDefaultPosition, wxSize(560, 360),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    use_program_icon(*this);
    text = new wxTextCtrl(this, wxID_ANY, report, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    if (offerRetry) {
        btnRetry = new wxButton(this, wxID_YES, T("重传失败文件"));
        buttons->Add(btnRetry, 0, wxALL, 5);
    }
    btnClose = new wxButton(this, wxID_OK, T("确定"));
    buttons->Add(btnClose, 0, wxALL, 5);
    SetAffirmativeId(wxID_OK);
    // Esc and the title bar's close box count as the OK button, so dismissing the report never
    // starts a retry.
    SetEscapeId(wxID_OK);
    // wxDialog does not close by itself on wxID_YES, so this button needs its own handler; without
    // an offer the pointer stays null.
    if (btnRetry) btnRetry->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_YES); });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 1, wxEXPAND | wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND);
    SetSizer(sizer);
    btnClose->SetDefault();
    btnClose->SetFocus();
    Centre();
}

} // namespace quevra::gui
