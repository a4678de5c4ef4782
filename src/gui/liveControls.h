#pragma once
// The window's controls for live events: the folder-watch switch, the upload
// rate limit and the pause and stop buttons. The values go into the run's
// parameters; the buttons ask the run controller for a pause, a resume or a
// clean stop.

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
    // `pause` is called with true to pause, false to resume; the window then
    // shows what holds with showPaused().
    LiveControls(wxWindow* parent, const std::filesystem::path& settingsFile,
                 std::function<void()> stop, std::function<void(bool pause)> pause);

    // Why the typed values cannot start a run (the message box text), or
    // nullopt.
    std::optional<wxString> problem() const;
    // Writes the switch, the limit and the settle time into the run's
    // choices; call after problem() found none.
    void applyTo(RunChoices& run) const;
    // During a run the switch and the limit stay as chosen and stop and
    // pause are offered.
    void setRunning(bool running);
    // Pause and stop offered (from the scanner's start to the stop) or not.
    void offerRunControls(bool offered);
    // The pause button reads 暂停, or 继续 while the run is paused.
    void showPaused(bool paused);

    wxCheckBox* checkBoxWatch = nullptr;
    wxStaticText* labelLimit = nullptr;
    wxTextCtrl* editLimit = nullptr;
    wxButton* btnPause = nullptr;
    wxButton* btnStop = nullptr;

  private:
    std::function<void()> stop_;
    std::function<void(bool)> pause_;
    bool paused_ = false;
    int settleSeconds_ = 5;
};

} // namespace quevra::gui
