/*
 * Prepares the upload loop and runs it until it returns. The storage settings are checked first,
 * so a missing one makes the worker give up before anything is set up. The loop reaches the
 * backend, the object storage and the launcher only through the closures built here, which read
 * stop and pause from the queue service. Several of them point at locals of runUpload, which
 * therefore have to outlive the call to uploadFiles.
 */
#include "app/worker_main.h"

#include "backend/getAliSTS.h"
#include "core/workerLaunch.h"
#include "pipeline/aliUploadResume.h"
#include "pipeline/uploadFiles.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "storage/oss_client.h"

#include <thread>

namespace quevra::app {

namespace {

// The closures copy the run, the identity and the configurations, but keep ctx and launcher by
// reference, so both must outlive the returned tools.
pipeline::UploadTools upload_tools(const RunParams& run, const backend::BackendConfig& cfg,
                                   const pipeline::AliUploadConfig& oss,
                                   const pipeline::WorkerContext& ctx, WorkerLauncher& launcher) {
    const backend::RunIdentity who{run.uid, run.tel, run.activity_id};
    pipeline::UploadTools t;
    // A stop ends a request still waiting for its answer, not only the loop.
    t.getAliSTS = [cfg, who, &ctx](std::chrono::milliseconds timeLimit) {
        return backend::getAliSTS(cfg, who,
                                  {timeLimit, [&ctx] { return ctx.queues.stopRequested(); }});
    };
    // Sends no request: it only tries to build the key text from the identity, drops the text and
    // passes on the error if that fails.
    t.checkCredentialKey = [who]() -> Expected<void> {
        auto key = backend::sts_key_text(who);
        if (!key) return Error{key.error()};
        return {};
    };
    // The credentials come in with each call rather than being captured, so a renewed set is used
    // from the next file on.
    t.aliUploadResume = [run, oss, &ctx](const backend::StsCredentials& c, const fileStructure& r) {
        const auto post = [&ctx](const std::string& m) { ctx.post(m); };
        return pipeline::aliUploadResume(
            c.accessKeyId, c.securityToken, c.accessKeySecret, r.key.value_or(""),
            platform::path_from_utf8(r.rotated_file_name.value_or("")),
            platform::path_from_utf8(run.tmpPath), static_cast<unsigned>(run.cpuCount),
            r.call_back.value_or(""), run.uid, run.tel, run.activity_id, r, post, oss);
    };
    // The process id is dropped; the launcher object stays the owner of what it started.
    t.startPreparation = [run, &launcher]() -> Expected<void> {
        auto pid = launcher.launch(ROLE_PREPARATION, run);
        if (!pid) return Error{pid.error()};
        return {};
    };
    return t;
}

} // namespace

int runUpload(const WorkerSession& s) {
    auto endpoint = s.settings.oss_endpoint();
    if (!endpoint) return s.giveUp(endpoint.error());
    auto bucket = s.settings.oss_bucket();
    if (!bucket) return s.giveUp(bucket.error());
    // One outage of the backend's confirmation address, kept across records.
    Outage confirmations{s.outageLimit};
    pipeline::AliUploadConfig oss;
    // Connections to the object storage stay open from file to file.
    storage::ClientOptions client;
    client.connections = storage::make_connection_pool();
    oss.store = storage::oss_store_factory(*endpoint, *bucket, client);
    oss.backend = s.backend;
    oss.confirmationOutage = &confirmations;
    // Shared by pointer, like the outage above, so that every copy of oss sees the same flag.
    std::atomic<bool> swept{false};
    oss.earlierUploadsSwept = &swept;
    oss.stopRequested = [&ctx = s.ctx] { return ctx.queues.stopRequested(); };
    oss.paused = [&ctx = s.ctx] { return ctx.queues.paused(); };
    // With a limit of 0 the throttle stays an empty function.
    if (s.params.upload_limit > 0)
        oss.throttle = [&ctx = s.ctx](std::uint64_t bytes) {
            // The queue service does the accounting and answers how long to wait; the sleep
            // happens here, on the thread that is about to send.
            const auto wait = ctx.queues.reserveUpload(bytes);
            if (wait.count() > 0) std::this_thread::sleep_for(wait);
        };
    // Reaps the preparation workers this worker starts for a run's last files.
    ProcessLauncher launcher(platform::self_executable());
    // oss has to be complete by now: upload_tools copies it into a closure, so a field set later
    // would not reach the uploads.
    pipeline::UploadTools tools = upload_tools(s.params, s.backend, oss, s.ctx, launcher);
    tools.outageLimit = s.outageLimit;
    // Tells the outage how long a pause lasted, through the same object that oss points to.
    tools.afterPause = [&confirmations](std::chrono::milliseconds span) {
        confirmations.paused(span);
    };
    pipeline::uploadFiles(s.ctx, tools);
    return 0;
}

} // namespace quevra::app
