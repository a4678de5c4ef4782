// A run wired by RunSession as both front ends wire it: the folder's files
// in the report, worker messages through the pump to the view's thread in
// order, the end of the run after the last of them, and nothing after end().
#include "core/runSession.h"
#include "core/workerMessages.h"
#include "fakes.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>

namespace quevra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quevra::test::RecordingView;

// The view's thread: calls posted from the pump, run by the test.
class PostedCalls {
  public:
    void post(std::function<void()> call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
        cv_.notify_one();
    }
    // Runs posted calls until `done` holds or `limit` has passed.
    void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // done is asked again after each call, on the test's own thread. Running out of time is
        // not reported, so tests check the outcome themselves.
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::function<void()> call;
            {
                std::unique_lock lock(mu_);
                if (!cv_.wait_until(lock, until, [&] { return !calls_.empty(); })) return;
                // The call is moved out and run after the lock is gone: a call that posts another
                // would otherwise block on the same mutex.
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
};

// Prepares a folder with two media files and one other, a running service and the run's
// parameters. Each test builds its own RunSession on them, and calls posted for the view wait
// until the test runs calls_.
class RunSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "clips");
        for (const char* name : {"a.mp4", "b.mov", "notes.txt"})
            std::ofstream(dir_ / "clips" / name) << "x";
        // A program whose every worker ends at once, saying nothing.
        const fs::path self = platform::self_executable();
        // The helper program is expected beside the test binary and takes over its extension, such
        // as .exe on Windows and none on Linux.
        program_ =
            self.parent_path() /
            platform::path_from_utf8("quevra-input-sink" + platform::utf8_of(self.extension()));
        ASSERT_TRUE(fs::exists(program_)) << platform::utf8_of(program_);
        auto server = QueueServer::start();
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        run_.queues = server_->address();
        run_.pathList = {pathStructure{(dir_ / "clips").string(), 1, "正片"}};
    }
    void TearDown() override {
        // Null when SetUp failed before the service started.
        if (server_) server_->stop();
    }
    // Calls meant for the view are queued in calls_ instead of being run at once; the two
    // remaining hooks stay empty.
    RunSession::Wiring wiring() {
        return {[this](std::function<void()> call) { calls_.post(std::move(call)); }, {}, {}};
    }
    // Speaks for a worker: the started program says nothing, so the test alone decides which
    // messages arrive and in what order.
    void say(const std::string& msg) { server_->store().put_text(QueueId::messageQueue, msg); }

    const test::TempFolder folder_{"quevra-session"};
    // Initialised from folder_, which must therefore be declared first.
    const fs::path dir_ = folder_.path();
    fs::path program_;
    std::unique_ptr<QueueServer> server_;
    RunParams run_;
    RecordingView view_;
    PostedCalls calls_;
};

TEST_F(RunSessionTest, MessagesReachTheViewInOrderAndTheRunEndsAfterTheLast) {
    RunSession session(*server_, view_, program_, wiring());
    auto listing = session.begin(run_);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->media.size(), 2u);
    EXPECT_EQ(listing->notMedia, std::vector<std::string>{"notes.txt"});
    ASSERT_EQ(session.controller().report().files().size(), 2u) << "every media file has an entry";
    ASSERT_TRUE(session.startScanner(run_));

    // Taken from the listing, so that the messages name the files exactly as the session knows
    // them.
    const std::string a = listing->media[0].path, b = listing->media[1].path;
    say(messages::scannerStarted(5));
    say(messages::fileLength(2));
    say(messages::transferSucceeded(9, a));
    say(messages::alreadyUploaded(8, b));
    say(messages::complete()); // no upload token left: the run is over
    calls_.runUntil([&] { return view_.ended > 0; }, 10s);

    ASSERT_EQ(view_.ended, 1);
    // Five messages went in and three lines reach the log; a and b stand at 1 and 2, in the order
    // they were said.
    ASSERT_EQ(view_.log.size(), 3u);
    EXPECT_NE(view_.log[1].find(a), std::string::npos) << view_.log[1];
    EXPECT_NE(view_.log[2].find(b), std::string::npos) << view_.log[2];
    const RunCounts counts = session.controller().report().counts();
    EXPECT_EQ(counts.uploaded, 1u);
    EXPECT_EQ(counts.already_known, 1u);
    EXPECT_TRUE(session.controller().report().allSafe());

    session.end();
    EXPECT_FALSE(session.pump().running());
    EXPECT_TRUE(session.launcher().liveGroups().empty()) << "the run's processes are ended";
    say(messages::transferFailed(9, a));
    // The condition never holds, so calls run for the full 300 ms and a late message gets its
    // chance to show up.
    calls_.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(view_.log.size(), 3u) << "nothing reaches the view after the end";
}

TEST_F(RunSessionTest, AScannerThatCannotStartEndsTheRunWithItsReason) {
    RunSession session(*server_, view_, dir_ / "missing-program", wiring());
    ASSERT_TRUE(session.begin(run_));
    EXPECT_FALSE(session.startScanner(run_));
    calls_.runUntil([&] { return view_.ended > 0; }, 10s);
    EXPECT_EQ(view_.ended, 1) << "the view is unlocked";
    // The reason stays in the report, and allSafe() must be false although no single file was
    // reported as failed.
    EXPECT_TRUE(session.controller().report().runError());
    EXPECT_FALSE(session.controller().report().allSafe());
}

TEST_F(RunSessionTest, AFolderThatCannotBeListedIsSaid) {
    RunSession session(*server_, view_, program_, wiring());
    // This folder was never made, so begin() fails while listing and no file gets an entry.
    run_.pathList[0].file_path = (dir_ / "gone").string();
    EXPECT_FALSE(session.begin(run_));
    EXPECT_TRUE(session.controller().report().files().empty());
}

} // namespace
} // namespace quevra
