#pragma once
// Test doubles shared by the pipeline tests.

#include "core/workerLaunch.h"
#include "core/queues.h"
#include "pipeline/workerContext.h"

#include <mutex>
#include <vector>

namespace quevra::test {

struct Launch {
    std::string role;
    std::size_t pre_tokens;
    std::size_t upload_tokens;
};

// Records each launch and the token counts at that moment.
class FakeLauncher : public WorkerLauncher {
  public:
    explicit FakeLauncher(Queues& q) : q_(q) {}
    Expected<long> launch(const std::string& role, const RunParams&) override {
        std::lock_guard lock(mu_);
        launches.push_back({role, *q_.size(QueueId::preQueue), *q_.size(QueueId::upLoadThreadQueue)});
        if (fail) return make_error("cannot start");
        return 1000 + static_cast<long>(launches.size());
    }
    std::vector<Launch> launches;
    bool fail = false;

  private:
    Queues& q_;
    std::mutex mu_;
};

inline std::vector<std::string> drain_messages(Queues& q) {
    std::vector<std::string> out;
    while (auto item = q.take(QueueId::messageQueue)) out.push_back(item->value.value_or(""));
    return out;
}

// A context whose pauses are recorded instead of slept.
struct RecordingContext {
    QueueStore store;
    std::vector<long> sleeps;
    pipeline::WorkerContext ctx{store, 77, [this](long ms) {
                                    if (ms != pipeline::WorkerContext::kIdleBackoffMs) sleeps.push_back(ms);
                                }};
};

} // namespace quevra::test
