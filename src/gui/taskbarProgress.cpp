/*
 * Shows a run's state on the Windows taskbar button, which each call looks up again and skips when
 * there is none; in other builds the methods do nothing.
 */
#include "gui/taskbarProgress.h"

#include <wx/frame.h>

#if defined(__WXMSW__) && wxUSE_TASKBARBUTTON
#include <wx/taskbarbutton.h>
#endif

namespace quevra::gui {

#if defined(__WXMSW__) && wxUSE_TASKBARBUTTON

namespace {
constexpr int kRange = 1000;
}

void TaskbarProgress::show(int perMille, State state) {
    wxTaskBarButton* button = frame_->MSWGetTaskBarButton();
    if (!button) return;
    if (state == State::Waiting) {
        button->SetProgressState(wxTASKBAR_BUTTON_INDETERMINATE);
        return;
    }
    // Set on each call, so a bar left indeterminate by Waiting or red by an earlier run becomes a
    // measured one again.
    button->SetProgressState(state == State::Paused ? wxTASKBAR_BUTTON_PAUSED
                                                    : wxTASKBAR_BUTTON_NORMAL);
    button->SetProgressRange(kRange);
    // Passed unscaled: 250 fills a quarter of the range.
    button->SetProgressValue(perMille);
}

void TaskbarProgress::ended(bool problem) {
    wxTaskBarButton* button = frame_->MSWGetTaskBarButton();
    if (!button) return;
    if (!problem) return clear();
    button->SetProgressRange(kRange);
    // Filled to the end because only the filled part takes the error colour; a run that broke off
    // at 100 would hardly show red.
    button->SetProgressValue(kRange);
    button->SetProgressState(wxTASKBAR_BUTTON_ERROR);
}

void TaskbarProgress::clear() {
    if (wxTaskBarButton* button = frame_->MSWGetTaskBarButton())
        button->SetProgressState(wxTASKBAR_BUTTON_NO_PROGRESS);
}

#else

// GTK and the other toolkits have no taskbar progress of their own.
void TaskbarProgress::show(int, State) {}
void TaskbarProgress::ended(bool) {}
void TaskbarProgress::clear() {}

#endif

} // namespace quevra::gui
