#include "core/runSession.h"

namespace quevra {

RunSession::RunSession(QueueServer& server, RunView& view, std::filesystem::path program,
                       Wiring wiring)
    : server_(server), wiring_(std::move(wiring)),
      core_(std::make_shared<Core>(server.store(), view, std::move(program))) {
    if (!wiring_.deliver)
        wiring_.deliver = [post = wiring_.post, core = core_.get()](std::string msg) {
            post([core, msg = std::move(msg)] { core->controller.LogMessage(msg); });
        };
    if (!wiring_.afterMessages) wiring_.afterMessages = wiring_.post;
    // The run ends once every message the workers posted before their last
    // token went has been shown, not while some still wait in the pump.
    core_->controller.setDrain([this](std::function<void()> end) {
        pump_.finish([after = wiring_.afterMessages, end = std::move(end)] { after(end); });
    });
    server_.on_worker_lost(
        [weak = std::weak_ptr<Core>(core_)](const WorkerIdentity& who, std::optional<Lease> lease) {
            if (auto core = weak.lock()) core->controller.worker_lost(who, std::move(lease));
        });
}

RunSession::~RunSession() {
    end();
}

Expected<FolderListing> RunSession::begin(const RunParams& run) {
    beginRun();
    auto listing = listFiles(run);
    listed(listing);
    return listing;
}

void RunSession::beginRun() {
    core_->controller.beginRun(); // the queues are emptied before the pump starts
}

Expected<FolderListing> RunSession::listFiles(const RunParams& run) {
    return list_run_files(run.pathList.front().file_path, run.files);
}

void RunSession::listed(const Expected<FolderListing>& listing) {
    if (listing) core_->controller.report().begin(listing->mediaPaths(), listing->notMedia);
    pump_.start(server_.store(), wiring_.deliver);
}

Expected<long> RunSession::startScanner(const RunParams& run) {
    return core_->controller.startScanner(run);
}

void RunSession::end(long awaitMs) {
    if (ended_) return;
    ended_ = true;
    pump_.stop();
    core_->controller.abandonRun();
    server_.on_worker_lost(nullptr);
    if (awaitMs > 0) core_->launcher.awaitGroups(awaitMs);
    // Their checkpoints stay in the working folder for the next start.
    core_->launcher.terminateAll();
}

} // namespace quevra
