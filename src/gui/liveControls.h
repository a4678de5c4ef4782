#pragma once
// The window's controls for live events: the folder-watch switch, the upload
// rate limit and the stop button. The values go into the run's parameters;
// the stop button asks the run controller for a clean stop.

#include "core/runRequest.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace quevra::gui {

class LiveControls : public wxPanel {
  public:
    // Defaults come from the settings file (upload_limit, watch_settle_seconds).
    LiveControls(wxWindow* parent, const std::filesystem::path& settingsFile,
                 std::function<void()> stop);

    // Why the typed values cannot start a run (the message box text), or
    // nullopt.
    std::optional<wxString> problem() const;
    // Writes the switch, the limit and the settle time into the run's
    // choices; call after problem() found none.
    void applyTo(RunChoices& run) const;
    // During a run the switch and the limit stay as chosen and stop is offered.
    void setRunning(bool running);

    wxCheckBox* checkBoxWatch = nullptr;
    wxStaticText* labelLimit = nullptr;
    wxTextCtrl* editLimit = nullptr;
    wxButton* btnStop = nullptr;

  private:
    std::function<void()> stop_;
    int settleSeconds_ = 5;
};

} // namespace quevra::gui
