#include "app/worker_main.h"

#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "utils/monitorThread.h"

#include <cstdlib>
#include <exception>

namespace quevra::app {

namespace {

// Ends the worker within a second or two once the queue service is gone (the
// window closed, the headless run ended or died), whatever loop the worker is
// in: an upload, a re-encode, a back-off. A run leaves no process behind.
class RunWatch : public MonitorThread {
  public:
    explicit RunWatch(Queues& queues) : queues_(queues) { start(); }
    ~RunWatch() override { shutdown(); }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

  private:
    void body() override {
        while (wait_ms(1000)) {
            const bool gone = !queues_.size(QueueId::messageQueue);
            // A worker saying goodbye shuts the watch down first: the
            // service closing behind it is no reason to end abruptly.
            if (gone && !aborted()) {
                diag("worker: the queue service is gone; ending with the run");
                std::_Exit(5);
            }
        }
    }

    Queues& queues_;
};

int give_up(const std::string& role, const pipeline::WorkerContext& ctx, const std::string& why) {
    diag(role + ": " + why);
    ctx.post(messages::workerCannotWork(ctx.pid, role, why));
    return 4;
}

} // namespace

int WorkerSession::giveUp(const std::string& why) const {
    return give_up(role, ctx, why);
}

int run_role(const WorkerRole& role, const WorkerSession& session) {
    try {
        return role.run(session);
    } catch (const std::exception& e) {
        return session.giveUp(std::string("unexpected failure: ") + e.what());
    } catch (...) {
        return session.giveUp("unexpected failure");
    }
}

int worker_main(const std::string& role, std::span<const WorkerRole> roles) {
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

    auto settings = Settings::load(platform::path_from_utf8(params->settings_file));
    if (!settings) return give_up(role, ctx, settings.error());
    auto cfg = backend::backend_config(*settings);
    if (!cfg) return give_up(role, ctx, cfg.error());
    auto outage_limit = settings->outage_limit_seconds();
    if (!outage_limit) return give_up(role, ctx, outage_limit.error());

    const WorkerRole* found = nullptr;
    for (const auto& r : roles)
        if (role == r.name) found = &r;
    if (!found) return give_up(role, ctx, "unknown worker role");
    const WorkerSession session{role, *params, *settings, *cfg, std::chrono::seconds(*outage_limit),
                                ctx};
    if (const int code = run_role(*found, session); code != 0) return code;
    watch.shutdown();
    (*client)->bye();
    return 0;
}

} // namespace quevra::app
