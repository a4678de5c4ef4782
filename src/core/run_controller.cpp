#include "core/run_controller.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "platform/platform.h"

namespace quevra {

RunController::RunController(Queues& queues, RunView& view, WorkerLauncher& launcher)
    : queues_(queues), view_(view), launcher_(launcher), clock_([] { return std::time(nullptr); }) {
}

std::string RunController::logLine(const std::string& msg, std::time_t now) {
    const std::tm tm = platform::local_time(now);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, commonVar::ISOTIMEFORMAT, &tm);
    return std::string(stamp) + "," + msg + "\n";
}

void RunController::beginRun() {
    view_.setControlsEnabled(false);
    view_.clearLog();
    // The previous run's last file would read as this run's progress.
    view_.setStatusText(1, "文件状态：");
    trans_status_ = 1;
    file_count_ = 0;
    uploader_complete_nums_ = 0;
    stopping_ = false;
    paused_ = false;
    watch_token_ = false;
    report_.begin({}, {});
    queues_.openWork();
    for (QueueId q :
         {QueueId::messageQueue, QueueId::jobQueue, QueueId::preQueue, QueueId::file_queue})
        queues_.clear(q);
}

Expected<long> RunController::startScanner(const RunParams& params) {
    {
        std::lock_guard lock(run_mu_);
        run_ = params;
    }
    queues_.setUploadLimit(params.upload_limit);
    if (params.watch) {
        // While the folder is watched, new records may come at any time: this
        // token keeps the upload workers waiting for them until the stop.
        queues_.put_text(QueueId::preQueue, kToken);
        watch_token_ = true;
    }
    auto pid = launcher_.launch(ROLE_SCANNER, params);
    if (!pid) {
        // Nothing will ever end this run: say so and unlock at once.
        const std::string why = messages::scannerNotStarted(pid.error());
        report_.runFailed(why);
        insertLogStatus(why);
        msgThreadComplete("");
    }
    return pid;
}

void RunController::stopRun() {
    if (trans_status_ != 1 || stopping_) return;
    stopping_ = true;
    queues_.stopWork();
    // Workers waiting out the pause see the stop and end like the others.
    paused_ = false;
    queues_.setPaused(false);
    report_.stopped();
    insertLogStatus(messages::runStopping());
    if (watch_token_) {
        watch_token_ = false;
        mixOperationEnd();
    }
    // The run ends as every run does: when its last upload worker has ended.
}

void RunController::pauseRun() {
    if (trans_status_ != 1 || stopping_ || paused_) return;
    paused_ = true;
    queues_.setPaused(true);
    insertLogStatus(messages::runPaused());
}

void RunController::resumeRun() {
    if (!paused_) return;
    paused_ = false;
    queues_.setPaused(false);
    insertLogStatus(messages::runResumed());
}

void RunController::abandonRun() {
    std::lock_guard lock(run_mu_);
    run_.reset();
}

void RunController::LogMessage(const std::string& msg) {
    report_.observe(msg);
    const messages::Classified c = messages::classify(msg);
    switch (c.kind) {
    case messages::Kind::MixOperationQuit:
        mixOperationEnd();
        return;
    case messages::Kind::FileStep:
        return;
    case messages::Kind::RunEnd:
        msgThreadComplete("");
        return;
    case messages::Kind::Percent:
        view_.setStatusText(1, "文件状态：" + c.status_text);
        return;
    case messages::Kind::FileDone:
        ++uploader_complete_nums_;
        insertLogStatus(msg);
        break;
    case messages::Kind::FileCount:
        file_count_ = c.file_count;
        break;
    case messages::Kind::Log:
        insertLogStatus(msg);
        break;
    }
    updatestatus();
}

void RunController::mixOperationEnd() {
    const auto n = queues_.size(QueueId::preQueue);
    if (n && *n > 0) queues_.take(QueueId::preQueue);
}

void RunController::msgThreadComplete(const std::string& msg) {
    const auto n = queues_.size(QueueId::upLoadThreadQueue);
    if (n && *n == 0) {
        // Every upload worker has taken its token, but messages they posted
        // before (the last "传输成功" among them) may still stand behind this
        // one: they are handled first, then the run ends.
        if (!drain_) {
            endRun();
        } else if (!draining_) {
            draining_ = true;
            drain_([this] {
                draining_ = false;
                endRun();
            });
        }
    }
    insertLogStatus(msg);
}

void RunController::endRun() {
    if (stopping_) insertLogStatus(messages::runStopped());
    paused_ = false;
    queues_.setPaused(false);
    report_.finish();
    view_.setControlsEnabled(true);
    trans_status_ = 2;
    view_.runEnded();
    view_.setStatusText(3, "CPU：0.0%");
}

void RunController::insertLogStatus(const std::string& msg) {
    if (msg.empty()) return;
    view_.appendLog(logLine(msg, clock_()));
}

void RunController::updatestatus() {
    view_.setStatusText(0, "传输状态：" + std::to_string(uploader_complete_nums_) + "/" +
                               std::to_string(file_count_));
}

void RunController::worker_lost(const WorkerIdentity& who, std::optional<Lease> lease) {
    const std::optional<RunParams> run = current_run();
    diag("worker " + who.role + " (pid " + std::to_string(who.pid) +
         ") ended without its end message");
    queues_.put_text(QueueId::messageQueue, messages::workerLost(who.pid, who.role));
    const bool preparation = who.role == ROLE_PREPARATION;
    if (!preparation && who.role != ROLE_UPLOAD) {
        // A scanner that died ends the run's display unless workers hold tokens.
        if (who.role == ROLE_SCANNER)
            queues_.put_text(QueueId::messageQueue, messages::filesNotFound());
        return;
    }
    const QueueId tokens = preparation ? QueueId::preQueue : QueueId::upLoadThreadQueue;
    // A stopping run starts no new worker: the record is dropped, and the
    // next run finds its file again.
    if (lease && run && !queues_.stopRequested()) take_over(who, *lease, tokens, *run);
    release_lost_token(preparation, tokens);
}

std::optional<RunParams> RunController::current_run() {
    std::lock_guard lock(run_mu_);
    return run_;
}

void RunController::take_over(const WorkerIdentity& who, const Lease& lease, QueueId tokens,
                              const RunParams& run) {
    // The fresh worker's token is in place before the dead worker's token
    // is released.
    if (lease.item.value) {
        const bool upload = who.role == ROLE_UPLOAD;
        return_record(lease, upload);
        if (upload) launch_replacement(ROLE_PREPARATION, QueueId::preQueue, run);
    }
    launch_replacement(who.role.c_str(), tokens, run);
}

void RunController::return_record(const Lease& lease, bool upload) {
    auto r = file_structure_from_json(*lease.item.value);
    if (!r) {
        queues_.put(lease.from, lease.item);
        return;
    }
    // An upload worker may have died after its confirmation went out: its
    // record goes back through the MD5 check, which answers "already
    // uploaded" once the backend has it. Any other record goes back where it
    // came from, counted as a failed attempt.
    if (upload) {
        r->times = 0;
        r->rechecks = r->rechecks.value_or(0) + 1;
        queues_.put_text(QueueId::file_queue, to_json(*r));
        return;
    }
    r->times = r->times.value_or(0) + 1;
    queues_.put_text(lease.from, to_json(*r));
}

void RunController::launch_replacement(const char* role, QueueId tokens, const RunParams& run) {
    // The token is in place before the worker can look for it.
    queues_.put_text(tokens, kToken);
    if (auto started = launcher_.launch(role, run); !started) {
        queues_.take(tokens);
        queues_.put_text(QueueId::messageQueue,
                         messages::workerNotStarted(platform::process_id(), role, started.error()));
    }
}

void RunController::release_lost_token(bool preparation, QueueId tokens) {
    if (preparation) {
        // Its "mixOperation quit" never came: the window releases its token.
        queues_.put_text(QueueId::messageQueue, messages::mixOperationQuit());
        return;
    }
    queues_.take(tokens);
    queues_.put_text(QueueId::messageQueue, messages::complete());
}

} // namespace quevra
