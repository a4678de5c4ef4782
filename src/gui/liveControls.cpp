/*
 * Lays out the controls of a run in one row and links the two buttons to callbacks. Before a run,
 * problem() checks the typed limit and applyTo() copies the values out; setRunning() then locks
 * the inputs and offers the buttons. A click on pause only asks: the paused state changes through
 * showPaused(), which a stop and the end of a run also use to clear it.
 */
#include "gui/liveControls.h"

#include "gui/interfaceLanguage.h"
#include "gui/wxText.h"

#include "common/diagnostics.h"
#include "common/settings.h"

#include <wx/sizer.h>

#include <cstdio>

namespace quevra::gui {

namespace {

// The limit as typed in the field: MB/s, one decimal place is plenty.
wxString limit_text(std::uint64_t bytesPerSecond) {
    // 0 stands for no limit and shows as an empty field. 3500000 gives 3.5, and 1234567 gives
    // 1.23457, as %g keeps six significant digits.
    if (bytesPerSecond == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(bytesPerSecond) / 1e6);
    return U(text);
}

} // namespace

LiveControls::LiveControls(wxWindow* parent, const std::filesystem::path& settingsFile,
                           std::function<void()> stop, std::function<void(bool)> pause)
    : wxPanel(parent, wxID_ANY), stop_(std::move(stop)), pause_(std::move(pause)) {
    std::uint64_t limit = 0;
    // If the file does not load, the limit stays 0 and the settle time keeps its initial 5. A
    // single bad value is reported and leaves the other one in force.
    if (auto settings = Settings::load(settingsFile)) {
        if (auto v = settings->upload_limit_bytes())
            limit = *v;
        else
            diag(v.error());
        if (auto v = settings->watch_settle_seconds())
            settleSeconds_ = *v;
        else
            diag(v.error());
    }
    checkBoxWatch = new wxCheckBox(this, wxID_ANY, T("持续监控文件夹"));
    labelLimit = new wxStaticText(this, wxID_ANY, T("限速(MB/s, 空为不限)"));
    editLimit = new wxTextCtrl(this, wxID_ANY, limit_text(limit));
    // As wide as its wider label, so the row does not move when it turns.
    btnPause = new wxButton(this, wxID_ANY, T("暂停"));
    btnPause->SetLabel(T("继续"));
    btnPause->SetMinSize(btnPause->GetBestSize());
    btnPause->SetLabel(T("暂停"));
    btnPause->Disable();
    btnStop = new wxButton(this, wxID_ANY, T("停止"));
    btnStop->Disable();

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(checkBoxWatch, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(labelLimit, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(editLimit, 1, wxALL, 5);
    row->Add(btnPause, 0, wxALL, 5);
    row->Add(btnStop, 0, wxALL, 5);
    SetSizer(row);

    btnPause->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Asks for the opposite of the current state; the label waits for showPaused().
        if (pause_) pause_(!paused_);
    });
    btnStop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Once is enough; the run ends when its workers have. A stop ends a
        // pause too.
        offerRunControls(false);
        showPaused(false);
        if (stop_) stop_();
    });
}

std::optional<wxString> LiveControls::problem() const {
    if (upload_limit_from_text(utf8(editLimit->GetValue()))) return std::nullopt;
    return T("限速必须是0到100000之间的数字(MB/s), 留空为不限速!");
}

void LiveControls::applyTo(RunChoices& run) const {
    run.watch = checkBoxWatch->IsChecked();
    run.watch_settle_seconds = settleSeconds_;
    // Text that does not parse would become 0, no limit, which is why problem() has to come first.
    run.upload_limit = upload_limit_from_text(utf8(editLimit->GetValue())).value_or(0);
}

void LiveControls::setRunning(bool running) {
    checkBoxWatch->Enable(!running);
    editLimit->Enable(!running);
    offerRunControls(running);
    if (!running) showPaused(false);
}

void LiveControls::offerRunControls(bool offered) {
    btnPause->Enable(offered);
    btnStop->Enable(offered);
}

void LiveControls::showPaused(bool paused) {
    // Flag and label change together, so the next click asks for what the button reads.
    paused_ = paused;
    btnPause->SetLabel(paused ? T("继续") : T("暂停"));
}

} // namespace quevra::gui
