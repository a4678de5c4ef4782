#pragma once
// The wiring of a run around its front end: the launcher of the run's
// processes, the RunController, the message pump to the view's thread and
// the queue service's report of lost workers. The window and the headless run
// each hold one and stay views.

#include "core/messagePump.h"
#include "core/queueService.h"
#include "core/runFolder.h"
#include "core/run_controller.h"
#include "core/workerLaunch.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quevra {

class RunSession {
  public:
    // How calls reach the view's thread (the GUI thread, or the headless
    // run's main loop), in order, without the caller waiting.
    struct Wiring {
        std::function<void(std::function<void()>)> post;
        // Hands one worker message on; by default it is posted to the
        // controller's LogMessage.
        std::function<void(std::string)> deliver;
        // Runs a run's end actions on the view's thread once every message
        // posted before has been handled; by default they are posted.
        std::function<void(std::function<void()>)> afterMessages;
    };

    // `program`: the running executable, whose worker executables start the
    // run's processes.
    RunSession(QueueServer& server, RunView& view, std::filesystem::path program, Wiring wiring);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Locks the view and empties the queues, gives the report the files of
    // the run (its named files, else the folder's listing) and starts the
    // message pump. The listing, or why the folder could not be listed.
    Expected<FolderListing> begin(const RunParams& run);
    // begin() in three steps, so that a window lists a large folder off its
    // own thread: locks the view and empties the queues; lists the run's
    // files (any thread, touches nothing of the session); gives the report
    // the listing and starts the pump.
    void beginRun();
    static Expected<FolderListing> listFiles(const RunParams& run);
    void listed(const Expected<FolderListing>& listing);
    // A scanner that cannot start is said in the log and the report.
    Expected<long> startScanner(const RunParams& run);

    // Ends what the run left behind: no lost worker is replaced or reported
    // any more, the pump stops, and the run's processes get `awaitMs` to end
    // by themselves before they are ended. Once only.
    void end(long awaitMs = 0);

    RunController& controller() { return core_->controller; }
    const RunController& controller() const { return core_->controller; }
    RunProcessLauncher& launcher() { return core_->launcher; }
    MessagePump& pump() { return pump_; }
    const MessagePump& pump() const { return pump_; }

  private:
    // The queue service's thread may still be reporting a lost worker to the
    // controller and the launcher after the session is gone.
    struct Core {
        Core(Queues& q, RunView& v, std::filesystem::path program)
            : launcher(std::move(program)), controller(q, v, launcher) {}
        RunProcessLauncher launcher;
        RunController controller;
    };

    QueueServer& server_;
    Wiring wiring_;
    std::shared_ptr<Core> core_;
    MessagePump pump_;
    bool ended_ = false;
};

} // namespace quevra
