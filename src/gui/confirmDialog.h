#pragma once
// A question with Yes and No, as wide as its caption needs: the toolkit's
// message box is sized by its text alone, and a window manager then cuts a
// caption longer than that ("Confirm acti…").

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

namespace quevra::gui {

class ConfirmDialog : public wxDialog {
  public:
    ConfirmDialog(wxWindow* parent, const wxString& text, const wxString& caption);

    // The width a window manager's title bar needs for the caption and its
    // buttons.
    int captionWidth() const;

    wxStaticText* label = nullptr;
    wxButton* btnYes = nullptr;
    wxButton* btnNo = nullptr;
};

} // namespace quevra::gui
