#pragma once
// The run's progress on the window's taskbar button, where the desktop has
// one (Windows); elsewhere nothing happens.

class wxFrame;

namespace quevra::gui {

class TaskbarProgress {
  public:
    explicit TaskbarProgress(wxFrame* frame) : frame_(frame) {}

    enum class State {
        Running,
        Waiting, // for new files (a watched folder): no end to show
        Paused,  // by the user: the bar stays, in the paused colour
    };
    // Per mille of the run done.
    void show(int perMille, State state = State::Running);
    // The run ended: the button turns red when `problem`, else clears.
    void ended(bool problem);
    void clear();

  private:
    [[maybe_unused]] wxFrame* frame_; // used where there is a taskbar button
};

} // namespace quevra::gui
