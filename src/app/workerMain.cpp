/*
 * Runs one worker process in the role it is given: scanning, preparation or upload. workerMain
 * reads the run's parameters from standard input, connects to the queue service and starts a watch
 * thread, then loads the settings and enters the pipeline code of its role, passing preparation
 * and upload a set of callbacks into the backend and media code. Some callbacks refer to locals of
 * workerMain, so they are usable only while it runs. A normal end stops the watch and then says
 * goodbye.
 */
#include "app/workerMain.h"

#include "backend/checkMD5.h"
#include "backend/getAliSTS.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "core/runParams.h"
#include "core/workerLaunch.h"
#include "core/workerMessages.h"
#include "media/getDurationFps.h"
#include "media/getWidthHeight.h"
#include "media/picPosition.h"
#include "pipeline/aliUploadResume.h"
#include "pipeline/autoRotate.h"
#include "pipeline/createFileList.h"
#include "pipeline/mixOperation.h"
#include "pipeline/uploadFiles.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quevra::app {

namespace {

// Threads of one re-encode; several preparation workers re-encode at once.
constexpr int kReencodeThreads = 4;

// Each callback adapts a backend or media function to the form the pipeline calls. cfg is captured
// by copy, so the tools do not depend on the caller's object. autoRotate is not set here:
// workerMain adds it when the run asks for it.
pipeline::PreparationTools preparation_tools(const backend::BackendConfig& cfg) {
    pipeline::PreparationTools t;
    t.checkMD5 = [cfg](const fileStructure& r) { return backend::checkMD5(cfg, r); };
    t.get_width_height = [](const std::string& f) {
        const media::Size s = media::get_width_height(f);
        return std::pair{s.width, s.height};
    };
    t.get_duration_fps = [](const std::string& f) {
        const media::DurationFps d = media::get_duration_fps(f);
        return std::pair{d.duration, d.fps};
    };
    return t;
}

// Ends the worker within a second or two once the queue service is gone (the
// window closed, the headless run ended or died), whatever loop the worker is
// in: an upload, a re-encode, a back-off. A run leaves no process behind.
class RunWatch {
  public:
    explicit RunWatch(Queues& queues) : queues_(queues), thread_([this] { watch(); }) {}
    ~RunWatch() { stop(); }
    // Can be called twice: workerMain calls it before the goodbye and the destructor calls it
    // again, when joinable() is false and the join is skipped.
    void stop() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void watch() {
        std::unique_lock lock(mu_);
        while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
            // The queue service is queried without holding the mutex, so stop() can set its flag
            // meanwhile; that is why stop_ is checked again before the process is ended.
            lock.unlock();
            const bool gone = !queues_.size(QueueId::messageQueue);
            lock.lock();
            if (gone && !stop_) {
                diag("worker: the queue service is gone; ending with the run");
                // Ends the process from this thread without running destructors or waiting for the
                // main thread, which may be deep in an upload or a re-encode.
                std::_Exit(5);
            }
        }
    }

    Queues& queues_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    // Must stay the last member: it starts running watch() during construction, when the members
    // declared above it are already built.
    std::thread thread_;
};

// ctx is captured by reference and must outlive the returned tools; run, cfg, who and oss are
// copied. The copy of oss still points to the caller's Outage, which must outlive the tools too.
pipeline::UploadTools upload_tools(const RunParams& run, const backend::BackendConfig& cfg,
                                   const pipeline::AliUploadConfig& oss,
                                   const pipeline::WorkerContext& ctx) {
    const backend::RunIdentity who{run.uid, run.tel, run.activity_id};
    pipeline::UploadTools t;
    t.getAliSTS = [cfg, who] { return backend::getAliSTS(cfg, who); };
    // Only tests whether the key text can be made; the text itself is dropped.
    t.checkCredentialKey = [who]() -> Expected<void> {
        auto key = backend::sts_key_text(who);
        if (!key) return Error{key.error()};
        return {};
    };
    t.aliUploadResume = [run, oss, &ctx](const backend::StsCredentials& c, const fileStructure& r) {
        const auto post = [&ctx](const std::string& m) { ctx.post(m); };
        return pipeline::aliUploadResume(
            c.accessKeyId, c.securityToken, c.accessKeySecret, r.key.value_or(""),
            r.rotated_file_name.value_or(""), run.tmpPath, static_cast<unsigned>(run.cpuCount),
            r.call_back.value_or(""), run.uid, run.tel, run.activity_id, r, post, oss);
    };
    t.startPreparation = [run]() -> Expected<void> {
        ProcessLauncher launcher(platform::self_executable());
        auto pid = launcher.launch(ROLE_PREPARATION, run);
        if (!pid) return Error{pid.error()};
        return {};
    };
    return t;
}

} // namespace

// Returns 2 for unusable parameters, 3 when the queue service cannot be reached and 4 when the
// worker cannot do its role. Only the last can also be posted as a message, as it happens after
// connecting.
int workerMain(const std::string& role) {
    auto params = run_params_from_json(platform::read_standard_input());
    if (!params) {
        diag(role + ": " + params.error());
        return 2;
    }
    const long pid = platform::process_id();
    auto client = QueueClient::connect(params->queues, {role, pid});
    if (!client) {
        diag(role + ": " + client.error());
        return 3;
    }
    pipeline::WorkerContext ctx{**client, pid, pipeline::real_sleep()};
    RunWatch watch(**client);

    // A worker that cannot work leaves without its goodbye, so the window
    // releases its token as for any worker that died.
    const auto give_up = [&](const std::string& why) {
        diag(role + ": " + why);
        ctx.post(messages::workerCannotWork(pid, role, why));
        return 4;
    };
    auto settings = Settings::load(params->settings_file);
    if (!settings) return give_up(settings.error());
    auto cfg = backend::backend_config(*settings);
    if (!cfg) return give_up(cfg.error());
    auto outage_limit = settings->outage_limit_seconds();
    if (!outage_limit) return give_up(outage_limit.error());

    if (role == ROLE_SCANNER) {
        ProcessLauncher launcher(platform::self_executable());
        pipeline::createFileList(ctx, *params, launcher);
    } else if (role == ROLE_PREPARATION) {
        pipeline::PreparationTools tools = preparation_tools(*cfg);
        std::unique_ptr<media::FaceDetector> detector;
        // The detector is made once, before any record is handled, and shared by reference with
        // the callback for the whole of mixOperation.
        if (params->autoRotate) {
            auto made = media::make_face_detector(*settings);
            if (!made) return give_up(made.error());
            detector = std::move(*made);
            tools.autoRotate = [&ctx, &params, &detector](fileStructure& r) {
                return pipeline::autoRotate(ctx, r, params->tmpPath, *detector, kReencodeThreads);
            };
        }
        pipeline::mixOperation(ctx, tools);
    } else if (role == ROLE_UPLOAD) {
        auto endpoint = settings->oss_endpoint();
        if (!endpoint) return give_up(endpoint.error());
        auto bucket = settings->oss_bucket();
        if (!bucket) return give_up(bucket.error());
        // One outage of the backend's confirmation address, kept across records.
        Outage confirmations{std::chrono::seconds(*outage_limit)};
        pipeline::AliUploadConfig oss;
        oss.endpoint = *endpoint;
        oss.bucket = *bucket;
        oss.backend = *cfg;
        oss.confirmationOutage = &confirmations;
        pipeline::UploadTools tools = upload_tools(*params, *cfg, oss, ctx);
        tools.outageLimit = std::chrono::seconds(*outage_limit);
        pipeline::uploadFiles(ctx, tools);
    } else {
        return give_up("unknown worker role");
    }
    // Joins the watch thread first, so it cannot query the service during the goodbye and end the
    // process with 5 instead of 0.
    watch.stop();
    (*client)->bye();
    return 0;
}

} // namespace quevra::app
