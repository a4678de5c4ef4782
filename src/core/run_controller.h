#pragma once
// The window's side of a run, without any widget: starting a run, handling
// each worker message (token release, end-of-run check, progress, counters,
// log lines) and what happens when a worker process dies. The desktop window
// and the headless mode are thin views over it. Every method but
// worker_lost() runs on the view's thread (the GUI thread).

#include "core/queueService.h"
#include "core/runReport.h"
#include "core/run_params.h"
#include "core/workerLaunch.h"

#include <ctime>
#include <functional>
#include <mutex>

namespace quevra {

class RunView {
  public:
    virtual ~RunView() = default;
    virtual void setStatusText(int field, const std::string& text) = 0;
    virtual void appendLog(const std::string& line) = 0;
    virtual void clearLog() = 0;
    virtual void setControlsEnabled(bool enabled) = 0;
    // The end-of-run check found the run over: stop the monitors. The run's
    // report is final by then.
    virtual void runEnded() = 0;
};

class RunController {
  public:
    RunController(Queues& queues, RunView& view, WorkerLauncher& launcher);

    // Locks the view, resets the counters, empties four queues (not
    // upLoadThreadQueue) and starts the scanner. The caller starts the
    // monitors between emptying and the scanner: see beginRun/startScanner.
    void beginRun();
    Expected<long> startScanner(const RunParams& params);

    void LogMessage(const std::string& msg);

    // Stops the run under way cleanly: no new record is taken, records
    // waiting are dropped, transfers in flight end at their next part with
    // their checkpoints kept, and the run ends once its workers have; the
    // report lists what was not done. A watched run ends only this way.
    // Does nothing when no run is under way or it is already stopping.
    void stopRun();
    bool stopping() const { return stopping_; }

    // Pauses the run under way: upload workers let the parts in flight
    // finish, keep their checkpoints and their records, and send nothing
    // more until resumeRun(); no attempt and no outage is counted meanwhile,
    // so nothing is given up. Preparation goes on: hashing, the MD5 checks
    // and re-encoding use the processor and a few small requests, while a
    // photographer pauses for the uplink, and the files are ready when the
    // run resumes. Does nothing when no run is under way or it is stopping;
    // a stop ends the pause.
    void pauseRun();
    void resumeRun();
    bool paused() const { return paused_; }

    // The outcome of every file of the current run, fed by LogMessage.
    RunReport& report() { return report_; }
    const RunReport& report() const { return report_; }

    // A worker vanished without its end message; `lease` is the record it
    // held. Called from the queue service's thread: it only uses queues and
    // the launcher, and reports through messageQueue like any worker. A
    // record an upload worker held goes back through preparation, whose MD5
    // check tells whether its confirmation already went through.
    void worker_lost(const WorkerIdentity& who, std::optional<Lease> lease);

    // The window is going away with the run: a worker lost from now on is
    // not replaced.
    void abandonRun();

    int trans_status() const { return trans_status_; }
    std::int64_t file_count() const { return file_count_; }

    // The log line of a message: time stamp, ",", message, "\n".
    static std::string logLine(const std::string& msg, std::time_t now);

    // How the end of a run waits for the messages still on their way: given
    // the end actions, it runs them on the view's thread once every message
    // posted before has been handled (the message pump's finish()). Without
    // it the run ends at once.
    using Drain = std::function<void(std::function<void()> end)>;
    void setDrain(Drain drain) { drain_ = std::move(drain); }

    // Replaces the clock (tests).
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

  private:
    void mixOperationEnd();
    void msgThreadComplete(const std::string& msg);
    void endRun();
    void insertLogStatus(const std::string& msg);
    void updatestatus();
    // Steps of worker_lost(), on the queue service's thread.
    std::optional<RunParams> current_run();
    void take_over(const WorkerIdentity& who, const Lease& lease, QueueId tokens,
                   const RunParams& run);
    void return_record(const Lease& lease, bool upload);
    void launch_replacement(const char* role, QueueId tokens, const RunParams& run);
    void release_lost_token(bool preparation, QueueId tokens);

    Queues& queues_;
    RunView& view_;
    WorkerLauncher& launcher_;
    std::function<std::time_t()> clock_;
    Drain drain_;
    bool draining_ = false;

    bool stopping_ = false;
    bool paused_ = false;
    bool watch_token_ = false; // a watched run's preparation token, held for the scanner

    int trans_status_ = 0;
    std::int64_t uploader_complete_nums_ = 0;
    std::int64_t file_count_ = 0;
    RunReport report_;

    std::mutex run_mu_; // guards run_ against worker_lost()
    std::optional<RunParams> run_;
};

} // namespace quevra
