/*
 * Asks a Yes/No question whose result code is the id of the button pressed. The constructor lays
 * out icon, text and buttons, lets the sizer measure them, then widens the dialog where
 * captionWidth() asks for more. Callers compare ShowModal() with wxID_YES.
 */
#include "gui/confirmDialog.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <algorithm>

namespace quevra::gui {

namespace {
// Room a title bar keeps beside its caption: the close button and margins.
constexpr int kTitleBarRoom = 96;
} // namespace

ConfirmDialog::ConfirmDialog(wxWindow* parent, const wxString& text, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption) {
    label = new wxStaticText(this, wxID_ANY, text);
    auto* icon = new wxStaticBitmap(this, wxID_ANY,
                                    wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX));
    // Stock buttons: their labels come from the toolkit's catalogue.
    btnYes = new wxButton(this, wxID_YES);
    btnNo = new wxButton(this, wxID_NO);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(icon, 0, wxALL, 10);
    top->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(btnNo, 0, wxALL, 5);
    buttons->Add(btnYes, 0, wxALL, 5);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 1, wxEXPAND);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 5);
    SetSizer(sizer);
    // Escape and the window's close button count as No, so leaving the question unanswered
    // confirms nothing.
    SetEscapeId(wxID_NO);
    SetAffirmativeId(wxID_YES);
    for (wxButton* b : {btnYes, btnNo})
        b->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { EndModal(e.GetId()); });
    Fit();
    // The first Fit() measures the content alone. Content 300 wide under a caption of 250 gives
    // max(300, 250 + 96) = 346 as the minimum, which the second Fit() then works under.
    SetMinSize(wxSize(std::max(GetSize().x, captionWidth()), GetSize().y));
    Fit();
    btnYes->SetDefault();
    btnYes->SetFocus();
    Centre();
}

int ConfirmDialog::captionWidth() const {
    return GetTextExtent(GetTitle()).x + kTitleBarRoom;
}

} // namespace quevra::gui
