#pragma once
// The run's progress on the window's taskbar button, where the desktop has
// one (Windows); elsewhere nothing happens.

class wxFrame;

namespace quevra::gui {

class TaskbarProgress {
  public:
    explicit TaskbarProgress(wxFrame* frame) : frame_(frame) {}

    // Per mille of the run done; `waiting` while it waits for new files
    // (a watched folder) and has no end to show.
    void show(int perMille, bool waiting = false);
    // The run ended: the button turns red when `problem`, else clears.
    void ended(bool problem);
    void clear();

  private:
    [[maybe_unused]] wxFrame* frame_; // used where there is a taskbar button
};

} // namespace quevra::gui
