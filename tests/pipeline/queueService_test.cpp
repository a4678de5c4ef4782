/*
 * Checks the service that holds a run's queues: the tests start a QueueServer, connect
 * QueueClients to its address to play the workers, and work on store() directly as the host. Items
 * must cross unchanged and in order, and the run's pause must reach the clients. The rest is about
 * ownership: a take leaves the worker holding the record until it puts or releases, and a
 * connection dropped without bye() makes on_worker_lost report the worker and what it still held.
 * That report comes some time after the drop, so tests wait or poll for it.
 */
#include "core/queueService.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/privateFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

namespace quevra {
namespace {

TEST(QueueService, ClientsShareTheQueuesByValue) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server) << server.error();
    auto a = QueueClient::connect((*server)->address(), {"mixOperation", 1});
    auto b = QueueClient::connect((*server)->address(), {"uploadFiles", 2});
    ASSERT_TRUE(a && b);

    EXPECT_TRUE((*a)->put_text(QueueId::jobQueue, "r1"));
    EXPECT_TRUE((*a)->put(QueueId::jobQueue, QueueItem{})); // an empty item
    // The length is given because the constructor would otherwise stop at the zero byte and keep
    // only "bin".
    EXPECT_TRUE((*a)->put_text(QueueId::jobQueue, std::string("bin\0ary", 7)));
    EXPECT_EQ((*b)->size(QueueId::jobQueue), 3u);
    EXPECT_EQ((*b)->take(QueueId::jobQueue), QueueItem{"r1"});
    // An item without a value still counts as an item, unlike the failed take on the empty queue
    // below.
    EXPECT_EQ((*b)->take(QueueId::jobQueue), QueueItem{});
    EXPECT_EQ((*b)->take(QueueId::jobQueue), QueueItem{std::string("bin\0ary", 7)});
    EXPECT_FALSE((*b)->take(QueueId::jobQueue)) << "an empty queue fails at once";
    EXPECT_EQ((*server)->store().size(QueueId::jobQueue), 0u);

    (*server)->store().put_text(QueueId::messageQueue, "from the window");
    EXPECT_EQ((*a)->take(QueueId::messageQueue), QueueItem{"from the window"});
    EXPECT_EQ((*a)->size(QueueId::preQueue), 0u);

    (*server)->store().put_text(QueueId::preQueue, kToken);
    (*server)->store().put_text(QueueId::file_queue, "f1");
    (*server)->store().put_text(QueueId::file_queue, "f2");
    // The 1 is the token on preQueue and the 2 the pair on file_queue; the other three queues were
    // emptied or never filled.
    EXPECT_EQ((*b)->sizes(), (QueueSizes{0, 0, 1, 2, 0}));
}

TEST(QueueService, TheRunsPauseReachesEveryWorkerUntilResumedOrTheNextRun) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server) << server.error();
    auto worker = QueueClient::connect((*server)->address(), {"uploadFiles", 2});
    ASSERT_TRUE(worker);
    QueueStore& host = (*server)->store();
    EXPECT_FALSE((*worker)->paused());
    host.setPaused(true);
    EXPECT_TRUE((*worker)->paused());
    EXPECT_FALSE((*worker)->stopRequested()) << "a pause is no stop";
    host.put_text(QueueId::jobQueue, "r1");
    EXPECT_EQ((*worker)->take(QueueId::jobQueue), QueueItem{"r1"})
        << "records stay on their queues; the workers hold back";
    host.setPaused(false);
    EXPECT_FALSE((*worker)->paused());
    host.setPaused(true);
    host.openWork();
    EXPECT_FALSE((*worker)->paused()) << "a run starts unpaused";
    // Paused once more before the service stops, so that the answer below comes from the lost
    // service and not from an unset pause.
    host.setPaused(true);
    (*server)->stop();
    EXPECT_FALSE((*worker)->paused()) << "without the service there is nothing to wait for";
}

TEST(QueueService, RefusesAClientWithoutTheToken) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server);
    QueueAddress wrong = (*server)->address();
    // Changes one character to another whatever it was, so the token keeps its length but cannot
    // match.
    wrong.token[0] = wrong.token[0] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(QueueClient::connect(wrong, {"x", 1}));
    EXPECT_FALSE(QueueClient::connect({wrong.socket_path, ""}, {"x", 1}));
}

TEST(QueueService, SocketFolderIsPrivate) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server);
    const auto folder = platform::path_from_utf8((*server)->address().socket_path).parent_path();
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(platform::is_shared_with_others(folder)) << "group or others may enter it";
}

// Hands a loss from the service's callback to the waiting test. The state is written under the
// mutex and wait() tests seen_, so a loss recorded before wait() is called is not missed; after
// ten seconds without one it returns false.
class LostWatch {
  public:
    void record(const WorkerIdentity& w, std::optional<Lease> l) {
        std::lock_guard lock(mu_);
        who_ = w;
        lease_ = std::move(l);
        seen_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_; });
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool seen_ = false;
    WorkerIdentity who_;
    std::optional<Lease> lease_;
};

TEST(QueueService, FoldersOfRunsThatDiedAreRemovedAtTheNextStart) {
    namespace fs = std::filesystem;
    // The three folders differ in owner.pid alone: it names this process, names a process that
    // does not exist, or is missing. Only the second proves that the run is over.
    const fs::path living = platform::make_private_folder("quevra-queues").value(); // ours
    const fs::path dead = platform::make_private_folder("quevra-queues").value();
    std::ofstream(dead / "owner.pid", std::ios::trunc) << 2147483646 << "\n"; // no such process
    const fs::path unmarked = platform::make_private_folder("quevra-queues").value();
    fs::remove(unmarked / "owner.pid");

    auto server = QueueServer::start();
    ASSERT_TRUE(server) << server.error();
    EXPECT_FALSE(fs::exists(dead)) << "its run is over";
    EXPECT_TRUE(fs::exists(living)) << "its process lives";
    EXPECT_TRUE(fs::exists(unmarked)) << "whose it is cannot be told";
    fs::remove_all(living);
    fs::remove_all(unmarked);
}

TEST(QueueService, AVanishedWorkerHandsBackTheRecordItHeld) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server);
    LostWatch watch;
    (*server)->on_worker_lost(
        [&](const WorkerIdentity& w, std::optional<Lease> l) { watch.record(w, std::move(l)); });
    (*server)->store().put_text(QueueId::jobQueue, "record-A");
    {
        auto c = QueueClient::connect((*server)->address(), {"uploadFiles", 4242});
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->take(QueueId::jobQueue));
        // Destroyed without bye(): the connection just drops, as on kill -9.
    }
    ASSERT_TRUE(watch.wait());
    EXPECT_EQ(watch.who_.role, "uploadFiles");
    EXPECT_EQ(watch.who_.pid, 4242);
    ASSERT_TRUE(watch.lease_);
    // The lease names the queue as well as the item, so whoever hears of the loss can put the
    // record back where it came from.
    EXPECT_EQ(watch.lease_->from, QueueId::jobQueue);
    EXPECT_EQ(watch.lease_->item, QueueItem{"record-A"});
}

TEST(QueueService, LeaseEndsWithPutOrReleaseAndByeIsNoLoss) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server);
    LostWatch watch;
    (*server)->on_worker_lost(
        [&](const WorkerIdentity& w, std::optional<Lease> l) { watch.record(w, std::move(l)); });
    (*server)->store().put_text(QueueId::file_queue, "r");
    {
        auto c = QueueClient::connect((*server)->address(), {"mixOperation", 7});
        ASSERT_TRUE((*c)->take(QueueId::file_queue));
        (*c)->put_text(QueueId::jobQueue, "r-prepared"); // handed on: no longer held
    }
    // The loss is still reported, since there was no bye(), but without a lease: the put on
    // jobQueue ended it.
    ASSERT_TRUE(watch.wait());
    EXPECT_FALSE(watch.lease_) << "a record already handed on is not returned twice";

    LostWatch quiet;
    (*server)->on_worker_lost(
        [&](const WorkerIdentity& w, std::optional<Lease> l) { quiet.record(w, std::move(l)); });
    {
        auto c = QueueClient::connect((*server)->address(), {"mixOperation", 8});
        (*c)->bye();
    }
    // Absence cannot be waited for, so a wrong report gets 200 ms to arrive; the lock is then
    // taken because a callback could still be writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(quiet.mu_);
    EXPECT_FALSE(quiet.seen_) << "a worker that said goodbye is not reported lost";
}

// Counts by file name across the queues and the leases. a.mp4 starts with one record on file_queue
// and one on jobQueue, which makes 2; taking one moves it from waiting to held, and the 2 stays.
TEST(QueueService, RecordsOfAFileCountThoseWaitingAndThoseHeld) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server);
    QueueStore& store = (*server)->store();
    store.put_text(QueueId::file_queue, R"({"fileName":"/w/a.mp4"})");
    store.put_text(QueueId::jobQueue, R"({"fileName":"/w/a.mp4"})");
    store.put_text(QueueId::jobQueue, R"({"fileName":"/w/b.mp4"})");
    auto worker = QueueClient::connect((*server)->address(), {"uploadFiles", 9});
    auto watcher = QueueClient::connect((*server)->address(), {"createFileList", 10});
    ASSERT_TRUE(worker && watcher);
    EXPECT_EQ((*watcher)->recordsOf("/w/a.mp4"), 2u);
    ASSERT_TRUE((*worker)->take(QueueId::jobQueue)); // a.mp4's second record, now held
    EXPECT_EQ((*watcher)->recordsOf("/w/a.mp4"), 2u) << "a held record is still in the run";
    (*worker)->release();
    // release() finishes the held record and does not put it back, so only the one on file_queue
    // is left.
    EXPECT_EQ((*watcher)->recordsOf("/w/a.mp4"), 1u);
    ASSERT_TRUE((*worker)->take(QueueId::file_queue));
    (*worker)->put_text(QueueId::jobQueue, R"({"fileName":"/w/a.mp4"})"); // handed on
    EXPECT_EQ((*watcher)->recordsOf("/w/a.mp4"), 1u) << "counted once, not held and waiting";
    ASSERT_TRUE((*worker)->take(QueueId::jobQueue)); // b.mp4
    ASSERT_TRUE((*worker)->take(QueueId::jobQueue)); // a.mp4, held when the worker vanishes
    // Drops the connection without bye(). The service notices in its own time, so the loop asks up
    // to 100 times, 20 ms apart. No loss handler is set here, and the 0 shows that the service
    // does not requeue the record itself.
    worker->reset();
    for (int i = 0; i < 100 && (*watcher)->recordsOf("/w/a.mp4") != 0u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ((*watcher)->recordsOf("/w/a.mp4"), 0u) << "a lost worker holds nothing";
    EXPECT_EQ((*watcher)->recordsOf("/w/c.mp4"), 0u);
}

// Worker messages are sent without waiting for the service: they must still
// land in the order sent, whole, before anything the worker asks afterwards,
// and before its loss is reported when it vanishes.
TEST(QueueService, MessagesSentWithoutWaitingLandInOrderBeforeTheWorkerIsLost) {
    auto server = QueueServer::start();
    ASSERT_TRUE(server);
    LostWatch watch;
    (*server)->on_worker_lost(
        [&](const WorkerIdentity& w, std::optional<Lease> l) { watch.record(w, std::move(l)); });
    (*server)->store().put_text(QueueId::jobQueue, "record-A");
    std::vector<std::string> sent;
    {
        auto c = QueueClient::connect((*server)->address(), {"uploadFiles", 9});
        ASSERT_TRUE(c);
        // Of the 2000 messages, i = 7, 507, 1007 and 1507 give texts of over 100,000 bytes, and i
        // = 1, 301 and so on up to 1801 give seven empty ones.
        for (int i = 0; i < 2000; ++i) {
            // Some larger than one read of the service, some empty.
            sent.push_back(i % 500 == 7   ? std::string(100'000 + i, 'x')
                           : i % 300 == 1 ? std::string()
                                          : "message " + std::to_string(i));
            ASSERT_TRUE((*c)->put_text(QueueId::messageQueue, sent.back()));
        }
        ASSERT_TRUE((*c)->take(QueueId::jobQueue));
        EXPECT_EQ((*server)->store().size(QueueId::messageQueue), sent.size())
            << "an answered request follows every message sent before it";
        (*c)->put_text(QueueId::messageQueue, "last words");
        sent.push_back("last words");
        // Destroyed without bye(), as on kill -9.
    }
    // Waiting for the loss first makes sure the last message has landed, as messages come before
    // the loss report; draining earlier could miss it.
    ASSERT_TRUE(watch.wait());
    ASSERT_TRUE(watch.lease_) << "the record it held still goes back";
    EXPECT_EQ(watch.lease_->item, QueueItem{"record-A"});
    std::vector<std::string> got;
    while (auto m = (*server)->store().take(QueueId::messageQueue))
        got.push_back(*m->value);
    EXPECT_EQ(got, sent);
}

} // namespace
} // namespace quevra
