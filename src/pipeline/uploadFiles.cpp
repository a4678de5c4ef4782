#include "pipeline/uploadFiles.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/workerLaunch.h"
#include "core/workerMessages.h"
#include "pipeline/recordIdentity.h"
#include "platform/paths.h"

#include <filesystem>

namespace quevra::pipeline {

namespace {

constexpr long kPauseAfterFailedCredentialsMs = 2000;
// How often a worker waiting out a pause asks whether it is over or the run
// is stopping.
constexpr long kPauseSliceMs = 200;

bool anything_left(Queues& q) {
    // All three sizes at one instant: a preparation worker puts its last
    // record on jobQueue before its token can disappear, so a record can
    // never be between the queues read.
    const auto n = q.sizes();
    if (!n) return false; // the queue service is gone
    for (QueueId id : {QueueId::preQueue, QueueId::file_queue, QueueId::jobQueue})
        if ((*n)[static_cast<int>(id)] > 0) return true;
    return false;
}

enum class Waited { Got, GivenUp, ServiceGone, Stopped, Paused };

// Waits while the run is paused, in short slices so that a stop is not kept
// waiting. The time waited is left out of the outages kept across records:
// a pause gives nothing up. False when a stop ended the wait.
bool sit_out_pause(const WorkerContext& ctx, const UploadTools& tools, Outage& credentialsOutage) {
    if (!ctx.queues.paused()) return true;
    const auto pausedAt = tools.now();
    bool stopping = ctx.queues.stopRequested();
    while (!stopping && ctx.queues.paused()) {
        ctx.sleep(kPauseSliceMs);
        stopping = ctx.queues.stopRequested();
    }
    // A stop lifts the pause after it is set: asked once more, so that a stop
    // landing between the two questions is not taken for a resume.
    stopping = stopping || ctx.queues.stopRequested();
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(tools.now() - pausedAt);
    credentialsOutage.paused(span);
    if (tools.afterPause) tools.afterPause(span);
    return !stopping;
}

// Repeated every 2 seconds while the run lives, until the credential
// service's outage has lasted the limit, no request waiting past it; after
// that, one short try per record.
Waited credentials(const WorkerContext& ctx, const UploadTools& tools, Outage& outage,
                   backend::StsCredentials& out) {
    for (;;) {
        ctx.post(messages::credentialsRequested(ctx.pid));
        const auto sentAt = outage.now();
        auto creds = tools.getAliSTS(outage.tryLimit(tools.outageProbe));
        if (creds) {
            outage.answered();
            ctx.post(messages::credentialsReceived(ctx.pid));
            out = *creds;
            return Waited::Got;
        }
        diag("uploadFiles: " + creds.error());
        ctx.post(messages::credentialsFailed(ctx.pid));
        if (ctx.queues.stopRequested()) return Waited::Stopped;
        outage.failed(sentAt);
        // Asked again once the run resumes, the pause not counted.
        if (ctx.queues.paused()) return Waited::Paused;
        if (outage.exceeded()) return Waited::GivenUp;
        const auto pause = std::min<long>(kPauseAfterFailedCredentialsMs,
                                          static_cast<long>(outage.remaining().count()));
        ctx.sleep(pause);
        if (!ctx.queues.size(QueueId::messageQueue)) return Waited::ServiceGone;
        if (ctx.queues.stopRequested()) return Waited::Stopped;
        if (ctx.queues.paused()) return Waited::Paused;
    }
}

void remove_copy(const fileStructure& r) {
    // Only a re-encoded copy in the working folder is removed, never the
    // user's own file.
    if (!r.rotated_file_name || *r.rotated_file_name == *r.fileName) return;
    std::error_code ec;
    std::filesystem::remove(platform::path_from_utf8(*r.rotated_file_name), ec);
    if (ec) diag("uploadFiles: cannot delete " + *r.rotated_file_name + ": " + ec.message());
}

// The file is not the one hashed: it is hashed and checked afresh. A
// preparation worker is started for it, its token first, since those of the
// run may all have ended already.
void back_to_preparation(const WorkerContext& ctx, const UploadTools& tools, fileStructure& r) {
    ctx.post(messages::fileChanged(ctx.pid, *r.fileName));
    remove_copy(r);
    r.times = 0;
    r.rechecks = r.rechecks.value_or(0) + 1;
    ctx.queues.put_text(QueueId::preQueue, kToken);
    ctx.queues.put_text(QueueId::file_queue, to_json(r));
    const auto started =
        tools.startPreparation ? tools.startPreparation() : make_error("no way to start one");
    if (!started) {
        ctx.queues.take(QueueId::preQueue);
        ctx.post(messages::workerNotStarted(ctx.pid, ROLE_PREPARATION, started.error()));
    }
}

// The run stopped the record's transfer, or its wait: left for the next run.
void stopped(const WorkerContext& ctx, fileStructure& r) {
    ctx.post(messages::transferStopped(ctx.pid, *r.fileName));
    ctx.queues.release();
    remove_copy(r);
}

// What the attempt came to, other than a pause.
void ended(const WorkerContext& ctx, const UploadTools& tools, fileStructure& r, int times,
           const UploadOutcome& done) {
    const std::string& name = *r.fileName;
    using Kind = UploadOutcome::Kind;
    switch (done.kind) {
    case Kind::TransferFailed:
        diag("uploadFiles: " + name + ": " + done.detail);
        r.times = times + 1;
        ctx.post(messages::transferFailed(ctx.pid, name));
        ctx.queues.put_text(QueueId::jobQueue, to_json(r));
        return;
    case Kind::FileChanged:
        diag("uploadFiles: " + name + ": " + done.detail);
        if (superseded(r)) {
            // A watched file's new content: the watcher queues it once settled.
            ctx.post(messages::contentSuperseded(ctx.pid, name));
            ctx.queues.release();
            remove_copy(r);
            return;
        }
        back_to_preparation(ctx, tools, r);
        return;
    case Kind::Stopped:
        diag("uploadFiles: " + name + ": " + done.detail);
        stopped(ctx, r);
        return;
    case Kind::StoredNotConfirmed:
        diag("uploadFiles: " + name + ": " + done.detail);
        ctx.post(messages::storedNotConfirmed(ctx.pid, name, done.detail));
        ctx.queues.release();
        remove_copy(r);
        return;
    case Kind::Paused: // handled by the caller
    case Kind::Confirmed:
        break;
    }
    if (done.reusedStoredObject) ctx.post(messages::storedObjectFound(ctx.pid, name));
    ctx.post(messages::transferSucceeded(ctx.pid, name));
    ctx.queues.release();
    // The upload is confirmed, so a failed removal is only reported:
    // uploading the same file again would gain nothing.
    remove_copy(r);
}

// A key the credentials cannot be decrypted with fails every record alike:
// the record is let go with the reason, no transfer tried.
bool credential_key_usable(const WorkerContext& ctx, const UploadTools& tools,
                           const fileStructure& r) {
    if (!tools.checkCredentialKey) return true;
    auto usable = tools.checkCredentialKey();
    if (usable) return true;
    diag("uploadFiles: " + usable.error());
    ctx.post(messages::credentialKeyProblem(ctx.pid, *r.fileName));
    ctx.queues.release();
    return false;
}

// Where an attempt goes after one of its steps.
enum class Next { Transfer, AskAgain, Done };

// What the wait for credentials leaves the attempt to do. A pause sat out
// asks again, since credentials may expire meanwhile.
Next after_credentials(const WorkerContext& ctx, const UploadTools& tools,
                       Outage& credentialsOutage, fileStructure& r, Waited waited) {
    switch (waited) {
    case Waited::Got:
        return Next::Transfer;
    case Waited::ServiceGone:
        return Next::Done;
    case Waited::Paused:
        if (sit_out_pause(ctx, tools, credentialsOutage)) return Next::AskAgain;
        stopped(ctx, r);
        return Next::Done;
    case Waited::Stopped:
        stopped(ctx, r);
        return Next::Done;
    case Waited::GivenUp:
        ctx.post(messages::transferGivenUp(ctx.pid, *r.fileName,
                                           "获取授权失败超过" +
                                               messages::seconds(credentialsOutage.limit())));
        ctx.queues.release();
        remove_copy(r);
        return Next::Done;
    }
    return Next::Done;
}

// The transfer and its confirmation with the credentials got. A pause ends
// it without counting it: AskAgain once the run resumes, from the checkpoint.
// `resumed`: a pause interrupted this attempt's transfer before.
Next transfer(const WorkerContext& ctx, const UploadTools& tools, Outage& credentialsOutage,
              fileStructure& r, const backend::StsCredentials& creds, bool resumed) {
    const std::string& name = *r.fileName;
    const int times = r.times.value_or(0);
    if (times >= commonVar::ERROR_TIMES) {
        ctx.post(messages::transferLimitReached(ctx.pid, name));
        ctx.queues.release();
        return Next::Done;
    }
    // A transfer going on after a pause is the same attempt: the list of
    // files keeps its progress.
    if (!resumed) ctx.post(messages::transferStarted(ctx.pid, name));
    const UploadOutcome done = tools.aliUploadResume(creds, r);
    for (const auto& why : done.abortFailures)
        ctx.post(messages::abortFailed(ctx.pid, name, why));
    if (done.kind != UploadOutcome::Kind::Paused) {
        ended(ctx, tools, r, times, done);
        return Next::Done;
    }
    diag("uploadFiles: " + name + ": " + done.detail);
    ctx.post(messages::transferPaused(ctx.pid, name));
    if (sit_out_pause(ctx, tools, credentialsOutage)) return Next::AskAgain;
    stopped(ctx, r);
    return Next::Done;
}

// One attempt at the record: credentials, then the transfer and its
// confirmation. A pause ends the attempt without counting it; the worker
// keeps the record and makes the attempt again once the run resumes, from
// the checkpoint, with credentials fetched afresh (they may have expired).
void handle(const WorkerContext& ctx, const UploadTools& tools, Outage& credentialsOutage,
            fileStructure& r) {
    if (!credential_key_usable(ctx, tools, r)) return;
    bool resumed = false;
    for (;;) {
        backend::StsCredentials creds;
        const Waited waited = credentials(ctx, tools, credentialsOutage, creds);
        const Next next = after_credentials(ctx, tools, credentialsOutage, r, waited);
        if (next == Next::Done) return;
        if (next == Next::AskAgain) continue;
        if (transfer(ctx, tools, credentialsOutage, r, creds, resumed) == Next::Done) return;
        resumed = true;
    }
}

} // namespace

void uploadFiles(const WorkerContext& ctx, const UploadTools& tools) {
    ctx.post(messages::uploadStarted(ctx.pid));
    Outage credentialsOutage(tools.outageLimit, tools.now);
    while (anything_left(ctx.queues)) {
        // Paused: the records wait on jobQueue. A stop ends the wait, and
        // the service has dropped them by then.
        sit_out_pause(ctx, tools, credentialsOutage);
        auto item = ctx.queues.take(QueueId::jobQueue);
        if (!item) {
            ctx.idle();
            continue;
        }
        auto record = item->value ? file_structure_from_json(*item->value)
                                  : Expected<fileStructure>(make_error("empty item"));
        if (!record || !record->fileName) {
            diag("uploadFiles: dropped an unreadable job record");
            ctx.queues.release();
            continue;
        }
        handle(ctx, tools, credentialsOutage, *record);
    }
    ctx.queues.take(QueueId::upLoadThreadQueue);
    ctx.post(messages::complete());
    ctx.post(messages::uploadReleased(ctx.pid));
}

} // namespace quevra::pipeline
