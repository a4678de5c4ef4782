// A pause as the window gives it: the run controller pauses, resumes or stops
// the run, the queue service carries the state to an upload worker over its
// socket, and the worker uploads a real file to the stand-in's object storage
// and confirms it to a loopback backend.

#include "core/queueService.h"
#include "core/run_controller.h"
#include "core/workerMessages.h"
#include "fakes.h"
#include "pipeline/recordIdentity.h"
#include "pipeline/uploadFiles.h"
#include "storage/oss_client.h"
#include "support/loopback_tcp.h"
#include "support/standin_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace quevra::pipeline {
namespace {

namespace fs = std::filesystem;
namespace tcp = quevra::test::tcp;
using quevra::test::RecordingView;
using quevra::test::StandinProcess;

constexpr std::uint64_t kMiB = 1048576;
// 16 whole MiB make 16,777,216 bytes and the odd 123 form a short last part, so the file of
// 16,777,339 bytes also covers a tail smaller than the rest.
constexpr std::uint64_t kSize = 16 * kMiB + 123; // 17 parts
constexpr int kParts = 17;

// Accepts every confirmation at once.
class AcceptingBackend {
  public:
    // The socket listens before the thread starts, so port() is set once the constructor returns.
    // The one thread serves one connection at a time until accept gives kNoSocket.
    AcceptingBackend() {
        fd_ = tcp::listen_loopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const tcp::Socket c = tcp::accept(fd_);
                if (c == tcp::kNoSocket) return;
                tcp::receive_head(c);
                // Counted before the answer goes out: a client that has read its 200 is already in
                // the number a test compares.
                ++confirmations;
                tcp::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: "
                                 "close\r\n\r\nok");
                tcp::close(c);
            }
        });
    }
    // stop() has to come first, since the thread sits in accept and join() would wait for it
    // forever.
    ~AcceptingBackend() {
        tcp::stop(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::atomic<int> confirmations{0};

  private:
    tcp::Socket fd_ = tcp::kNoSocket;
    int port_ = 0;
    std::thread thread_;
};

class PausedRun : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body but not TearDown, which is why TearDown checks what
    // was built. The order matters: the client needs the server's address, the record needs the
    // finished file, and the controller works on the server's store.
    void SetUp() override {
        fs::create_directories(tmp_.path() / "data");
        const auto failed = standin_.start_oss({tmp_.path() / "data", {"STS.k:s3cret:t0ken"}, {}});
        ASSERT_FALSE(failed) << *failed;
        auto server = QueueServer::start();
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        auto client = QueueClient::connect(server_->address(), {"uploadFiles", 77});
        ASSERT_TRUE(client) << client.error();
        client_ = std::move(*client);

        local_ = tmp_.path() / "clip.mp4";
        // The fixed seed gives the same bytes on each run, and random content makes the parts
        // differ, so a part stored in the wrong place shows in the final comparison.
        std::mt19937_64 gen(11);
        std::string data(kSize, '\0');
        for (auto& c : data)
            c = static_cast<char>(gen());
        // The temporary stream closes at the end of this statement; the digest taken for the
        // record's identity below needs the whole file on disk.
        std::ofstream(local_, std::ios::binary) << data;
        record_.fileName = local_.string();
        record_.rotated_file_name = local_.string();
        record_.raw_md5 = "0123456789abcdef0123456789abcdef";
        record_.md5 = "fedcba9876543210fedcba9876543210";
        record_.key = "video/paused.mp4";
        record_.call_back = "http://127.0.0.1/vendra/video/callback.json";
        record_.point = 12;
        record_.file_size = static_cast<std::int64_t>(kSize);
        record_.media_type = 1;
        record_.orientation = -1;
        record_.times = 0;
        set_record_identity(record_, storage::digest_file(local_).value().identity);

        // The window's side: a run under way with this one file and one
        // upload worker.
        launcher_ = std::make_unique<test::FakeLauncher>(store());
        controller_ = std::make_unique<RunController>(store(), view_, *launcher_);
        controller_->beginRun();
        controller_->report().begin({local_.string()}, {});
        store().put_text(QueueId::upLoadThreadQueue, kToken);
        store().put_text(QueueId::jobQueue, to_json(record_));
    }
    // Each step frees the next: releasing the held message lets the worker move, stopWork() ends
    // its work, join() then returns, and after that the service may go away. The worker's lambdas
    // use members of this fixture, so it must have ended before they are destroyed.
    void TearDown() override {
        // A test that failed half-way leaves no worker waiting.
        pausePressed_ = true;
        if (server_) store().stopWork();
        if (worker_.joinable()) worker_.join();
        if (server_) server_->stop();
    }

    QueueStore& store() { return server_->store(); }

    // Starts the upload worker; the user presses pause once a tenth of the
    // file has gone out, while the worker's part is held until then.
    void startWorker() {
        config_.store = storage::oss_store_factory(standin_.endpoint(), "quevra-test");
        config_.backend.port = backend_.port();
        config_.backend.auth_login = "abcdefghijklm";
        // Both are asked over the client's connection at each call, so what the controller sets in
        // the store reaches the worker as it would reach a separate process.
        config_.stopRequested = [this] { return client_->stopRequested(); };
        config_.paused = [this] { return client_->paused(); };
        UploadTools tools;
        tools.getAliSTS = [this](std::chrono::milliseconds) -> Expected<backend::StsCredentials> {
            ++credentialRequests_;
            return backend::StsCredentials{"STS.k", "t0ken", "s3cret"};
        };
        const auto post = [this](const std::string& m) {
            // Only the first progress message of 10 percent or more is held: exchange() returns
            // true for later ones, and the short circuit keeps smaller ones from setting the flag.
            // One MiB is 6 percent of the file and two are 12, so more than one MiB has been
            // reported by then. The held message is queued after the release, which is why the
            // test waits for pauseWanted_ and not for the message.
            const auto step = messages::fileStep(m);
            if (step && step->kind == messages::FileStep::Kind::Progress && step->percent >= 10 &&
                !pauseWanted_.exchange(true)) {
                while (!pausePressed_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            client_->put_text(QueueId::messageQueue, m);
        };
        // Each call gets the same local file and the same zeb folder, so a second call can find
        // the checkpoint of the first.
        tools.aliUploadResume = [this, post](const backend::StsCredentials& c,
                                             const fileStructure& r) {
            return aliUploadResume(c.accessKeyId, c.securityToken, c.accessKeySecret, *r.key,
                                   local_, tmp_.path() / "zeb", 2, *r.call_back,
                                   UserId{"10086", true}, "13800138000", 202, r, post, config_);
        };
        // tools is copied into the thread because startWorker returns while it runs. Waits other
        // than the idle backoff are counted in slices_, which is how a test knows that the worker
        // is waiting out a pause.
        worker_ = std::jthread([this, tools] {
            const WorkerContext ctx{*client_, 77, [this](long ms) {
                                        if (ms != WorkerContext::kIdleBackoffMs) ++slices_;
                                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                                    }};
            uploadFiles(ctx, tools);
            client_->bye();
        });
    }

    // Hands the workers' messages to the controller, as the message pump does,
    // until `done` holds; false when a minute passed first (a deadline against
    // hanging, not a speed check).
    bool handleMessagesUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            // The queue is emptied before done is asked, so a condition on messages_ or the report
            // sees what has arrived so far.
            while (auto item = store().take(QueueId::messageQueue)) {
                messages_.push_back(item->value.value_or(""));
                controller_->LogMessage(messages_.back());
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Pauses the run while the worker's part waits for it.
    void pauseMidTransfer() {
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(handleMessagesUntil([this] { return pauseWanted_.load(); }));
        // The pause must be in the store before the worker is released; the other way round it
        // could send further parts before it sees the pause.
        controller_->pauseRun();
        pausePressed_ = true;
        ASSERT_TRUE(handleMessagesUntil([this] {
            return said(messages::transferPaused(77, local_.string())) == 1;
        })) << "the transfer ends between parts";
    }

    // Part numbers stored at the service, with how often each was sent.
    std::map<int, int> storedParts() {
        std::map<int, int> parts;
        for (const auto& r : standin_.record())
            if (r.op == "UploadPart" && r.status == 200) ++parts[r.part];
        return parts;
    }

    std::ptrdiff_t said(const std::string& m) const {
        return std::count(messages_.begin(), messages_.end(), m);
    }
    void expectNothingFailed() const {
        for (const auto& m : messages_)
            EXPECT_FALSE(m.ends_with(",传输失败") || m.find("放弃传输") != std::string::npos ||
                         m.ends_with("传输失败次数超出上限"))
                << m;
        EXPECT_EQ(controller_->report().counts().failed, 0u);
    }

    test::TempFolder tmp_{"quevra-paused"};
    StandinProcess standin_;
    AcceptingBackend backend_;
    std::unique_ptr<QueueServer> server_;
    std::unique_ptr<QueueClient> client_;
    fs::path local_;
    fileStructure record_;
    AliUploadConfig config_;
    RecordingView view_;
    std::unique_ptr<test::FakeLauncher> launcher_;
    std::unique_ptr<RunController> controller_;
    std::jthread worker_;
    // Shared between the test and worker threads, hence atomic; messages_ is touched by the test
    // thread alone.
    std::atomic<bool> pauseWanted_{false}, pausePressed_{false};
    std::atomic<int> slices_{0}, credentialRequests_{0};
    std::vector<std::string> messages_;
};

TEST_F(PausedRun, NoPartGoesOutWhilePausedAndTheSameRunSendsTheRestAfterTheResume) {
    startWorker();
    ASSERT_NO_FATAL_FAILURE(pauseMidTransfer());
    ASSERT_TRUE(store().paused());
    // Taken after the worker reported the pause, when its transfer has ended, so no part on its
    // way can upset the comparison below.
    const auto atPause = storedParts();
    // The worker waits out a few slices of the pause, asking the service
    // each time: nothing goes out meanwhile.
    const int slices = slices_;
    ASSERT_TRUE(handleMessagesUntil([&] { return slices_ >= slices + 5; }));
    EXPECT_EQ(storedParts(), atPause) << "no part sent while paused";
    // With all 17 parts stored already, the check above would prove nothing.
    EXPECT_LT(atPause.size(), static_cast<std::size_t>(kParts)) << "some parts were left";
    EXPECT_EQ(credentialRequests_.load(), 1);
    EXPECT_EQ(backend_.confirmations.load(), 0);

    controller_->resumeRun();
    ASSERT_TRUE(handleMessagesUntil([&] { return controller_->trans_status() == 2; }))
        << "the run ends once the file is done";
    EXPECT_EQ(view_.ended, 1);
    EXPECT_EQ(credentialRequests_.load(), 2) << "fresh credentials after the pause";
    const auto parts = storedParts();
    ASSERT_EQ(parts.size(), static_cast<std::size_t>(kParts));
    for (const auto& [part, sent] : parts)
        EXPECT_EQ(sent, 1) << "part " << part << " sent again";
    storage::OssClient c({"STS.k", "s3cret", "t0ken"},
                         *storage::parse_endpoint(standin_.endpoint()), "quevra-test");
    auto object = c.getObject(*record_.key);
    ASSERT_TRUE(object) << object.error().describe();
    std::ifstream in(local_, std::ios::binary);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 16 MiB.
    EXPECT_TRUE(object.value() == std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(backend_.confirmations.load(), 1);

    // The resumed file counts as one transfer: its start is said once, although credentials were
    // fetched twice.
    EXPECT_EQ(said(messages::transferStarted(77, local_.string())), 1);
    EXPECT_EQ(said(messages::transferSucceeded(77, local_.string())), 1);
    expectNothingFailed();
    EXPECT_EQ(controller_->report().counts().uploaded, 1u);
    EXPECT_TRUE(controller_->report().allSafe());
}

TEST_F(PausedRun, AStopWhilePausedEndsTheRunAndKeepsTheCheckpointForTheNext) {
    startWorker();
    ASSERT_NO_FATAL_FAILURE(pauseMidTransfer());
    const auto atPause = storedParts();
    controller_->stopRun();
    ASSERT_TRUE(handleMessagesUntil([&] { return controller_->trans_status() == 2; }))
        << "a stop ends a paused run";
    // Joining first makes the comparison final: a worker still running could send a part after it.
    worker_.join();
    EXPECT_EQ(storedParts(), atPause) << "nothing sent after the pause";
    EXPECT_EQ(credentialRequests_.load(), 1);
    EXPECT_EQ(backend_.confirmations.load(), 0);
    EXPECT_EQ(said(messages::transferStopped(77, local_.string())), 1);
    expectNothingFailed();
    const RunReport& report = controller_->report();
    EXPECT_TRUE(report.wasStopped());
    EXPECT_EQ(report.counts().not_done, 1u);
    EXPECT_FALSE(fs::is_empty(tmp_.path() / "zeb" / "checkpoints"))
        << "the next run goes on from the parts stored";
}

} // namespace
} // namespace quevra::pipeline
