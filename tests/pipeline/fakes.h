#pragma once
// Test doubles shared by the pipeline tests.

#include "core/queues.h"
#include "core/run_controller.h"
#include "core/run_params.h"
#include "core/workerLaunch.h"
#include "pipeline/workerContext.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quevra::test {

// A window that keeps what the run shows it.
struct RecordingView : RunView {
    std::map<int, std::string> status;
    std::vector<std::string> log;
    bool enabled = true;
    int ended = 0;
    void setStatusText(int f, const std::string& t) override { status[f] = t; }
    void appendLog(const std::string& line) override { log.push_back(line); }
    void clearLog() override { log.clear(); }
    void setControlsEnabled(bool e) override { enabled = e; }
    void runEnded() override { ++ended; }
};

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
        launches.push_back(
            {role, *q_.size(QueueId::preQueue), *q_.size(QueueId::upLoadThreadQueue)});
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
    while (auto item = q.take(QueueId::messageQueue))
        out.push_back(item->value.value_or(""));
    return out;
}

// A context whose pauses are recorded instead of slept.
struct RecordingContext {
    QueueStore store;
    std::vector<long> sleeps;
    pipeline::WorkerContext ctx{store, 77, [this](long ms) {
                                    if (ms != pipeline::WorkerContext::kIdleBackoffMs)
                                        sleeps.push_back(ms);
                                }};
};

// A fresh folder per test, removed after it, and the parameters of a run of
// user 10001 over it (no folder listed yet).
class FolderRun : public ::testing::Test {
  protected:
    void SetUp() override {
        run_.uid = UserId{"10001", true};
        run_.tel = "13800138000";
        run_.activity_id = 202;
        run_.create = 3;
        run_.up_loader = 2;
    }

    const TempFolder folder_{"quevra-folder"};
    const std::filesystem::path dir_ = folder_.path();
    RunParams run_;
};

} // namespace quevra::test
