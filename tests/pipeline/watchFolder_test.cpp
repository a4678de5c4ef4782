// The scanner of a watched run: files already there go at once, files that
// land later go once they have settled, each file once, until the stop.
#include "pipeline/watchFolder.h"

#include "core/workerMessages.h"
#include "fakes.h"
#include "platform/folderEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace quevra::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;
using quevra::test::FakeLauncher;

// Runs watchFolder against a real folder with a one-second settle time and checks which files
// reach file_queue, when and how often. The fixture's scanner thread feeds the store, and a
// collector thread may empty file_queue as a preparation worker would, noting names and arrival
// times under a mutex. Tests that start it without collecting take records themselves and so
// decide when one leaves the run. Each test writes files, polls up to a deadline and relies on
// stop() to end both threads.
class WatchedFolder : public quevra::test::FolderRun {
  protected:
    void SetUp() override {
        FolderRun::SetUp();
        run_.create = 2;
        run_.watch = true;
        run_.watch_settle_seconds = 1;
        run_.pathList = {{dir_.string(), 7, "正片"}};
    }
    // Both threads are joined before the base class tears down, also when a failed ASSERT left the
    // test early; destroying a std::thread that is still joinable would terminate the program.
    void TearDown() override {
        stop();
        FolderRun::TearDown();
    }

    // The scanner in its own thread; the test plays the preparation workers
    // and the window, noting when each record arrived.
    void start(bool collect = true) {
        // Put before the scanner thread exists, so the token is in place when watchFolder begins.
        store_.put_text(QueueId::preQueue, kToken); // the window's watch token
        scanner_ = std::thread([this] {
            WorkerContext ctx{store_, 77, real_sleep()};
            watchFolder(ctx, run_, launcher_, {milliseconds(50), milliseconds(300)});
            ended_ = true;
        });
        // With collect false the loop ends at once and records stay on file_queue, yet the thread
        // still exists and stop() joins it as usual.
        collector_ = std::thread([this, collect] {
            while (collect && !ended_) {
                while (auto item = store_.take(QueueId::file_queue)) {
                    auto r = file_structure_from_json(*item->value);
                    std::lock_guard lock(mu_);
                    queued_.push_back({fs::path(*r->fileName).filename().string(), Clock::now()});
                }
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
    }
    // The store is stopped first because the scanner runs until then; its return sets ended_,
    // which lets the collector finish. A second call finds nothing joinable, so a test may stop
    // early and TearDown can still call this.
    void stop() {
        store_.stopWork();
        if (scanner_.joinable()) scanner_.join();
        if (collector_.joinable()) collector_.join();
    }
    // Returns a copy made under the lock, so callers can loop over it while the collector goes on
    // appending.
    std::vector<std::pair<std::string, Clock::time_point>> queued() {
        std::lock_guard lock(mu_);
        return queued_;
    }
    bool waitFor(const std::string& name, seconds limit) {
        for (auto end = Clock::now() + limit; Clock::now() < end;
             std::this_thread::sleep_for(milliseconds(20)))
            for (const auto& [n, at] : queued())
                if (n == name) return true;
        return false;
    }
    // Appends, so repeated calls with one name grow the file. The temporary stream closes at the
    // end of the statement, so no writer holds the file between pieces.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary | std::ios::app) << bytes;
    }

    QueueStore store_;
    // Built from store_, which must therefore stay declared above it.
    FakeLauncher launcher_{store_};
    std::thread scanner_, collector_;
    std::atomic<bool> ended_{false};
    std::mutex mu_;
    std::vector<std::pair<std::string, Clock::time_point>> queued_;
};

TEST_F(WatchedFolder, EachContentOfAFileIsQueuedOnceAfterItSettles) {
    write("old.mp4", "complete long ago");
    // An hour is far beyond the one-second settle time, so the file already counts as settled when
    // the scanner first sees it.
    fs::last_write_time(dir_ / "old.mp4", fs::file_time_type::clock::now() - hours(1));
    start();
    ASSERT_TRUE(waitFor("old.mp4", seconds(2))) << "a file there before the run goes at once";

    // Written in pieces over 1.5 s, each pause shorter than the settle time.
    Clock::time_point lastWrite;
    for (int i = 0; i < 6; ++i) {
        write("new.mov", std::string(1000, static_cast<char>('a' + i)));
        lastWrite = Clock::now();
        std::this_thread::sleep_for(milliseconds(300));
    }
    ASSERT_TRUE(waitFor("new.mov", seconds(5)));
    for (const auto& [name, at] : queued()) {
        if (name == "new.mov") {
            // The settle time is 1000 ms; 50 ms of slack allows for lastWrite being noted just
            // after the write itself.
            EXPECT_GE(at - lastWrite, milliseconds(950)) << "queued while written";
        }
    }

    // Written again after it was queued (new content, queued again once its
    // first record has left the run), and entries that are no media files.
    write("new.mov", "more");
    write("notes.txt", "not media");
    fs::create_directories(dir_ / "folder.mp4");
    write("late.mp3", "audio");
    ASSERT_TRUE(waitFor("late.mp3", seconds(5)));
    // Longer than the settle time, so an entry queued wrongly or twice would have shown up before
    // the count.
    std::this_thread::sleep_for(milliseconds(1500));
    stop();

    std::map<std::string, int> times;
    for (const auto& [name, at] : queued())
        ++times[name];
    // Comparing the whole map also catches names that should be absent, such as notes.txt or the
    // directory folder.mp4. new.mov counts twice: once with 6 x 1000 bytes, once with the 4 of
    // "more" added.
    EXPECT_EQ(times, (std::map<std::string, int>{{"old.mp4", 1}, {"new.mov", 2}, {"late.mp3", 1}}));
}

TEST_F(WatchedFolder, StartsUploadWorkersAtOnceAndPreparationWhenRecordsWait) {
    start(false); // the records stay on file_queue: no preparation worker takes them
    // No file is written until two launches are seen, so these cannot be a reaction to a record.
    for (auto end = Clock::now() + seconds(2); Clock::now() < end && launcher_.launches.size() < 2;)
        std::this_thread::sleep_for(milliseconds(20));
    write("a.mp4", "x");
    for (auto end = Clock::now() + seconds(5); Clock::now() < end && launcher_.launches.size() < 3;)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(store_.size(QueueId::file_queue), 1u);
    stop();
    int uploads = 0, preparations = 0;
    for (const auto& l : launcher_.launches) {
        uploads += l.role == ROLE_UPLOAD;
        preparations += l.role == ROLE_PREPARATION;
    }
    EXPECT_EQ(uploads, 2) << "waiting for records from the start, in an empty folder";
    EXPECT_GE(preparations, 1);

    // The scanner said which file joined the run and how many there are now.
    std::vector<std::string> messages;
    while (auto m = store_.take(QueueId::messageQueue))
        messages.push_back(*m->value);
    const auto has = [&](const std::string& m) {
        return std::find(messages.begin(), messages.end(), m) != messages.end();
    };
    EXPECT_TRUE(has(messages::fileQueued(77, (dir_ / "a.mp4").string())));
    EXPECT_TRUE(has(messages::fileLength(0)));
    EXPECT_TRUE(has(messages::fileLength(1)));
    EXPECT_TRUE(has(messages::scannerReleased(77))) << "the scanner ends at the stop";
}

TEST_F(WatchedFolder, NewContentWaitsUntilTheRecordOfItsEarlierContentHasLeftTheRun) {
    start(false); // the records stay on file_queue until the test takes them
    write("grows.mp4", "first half");
    // A size the store cannot give counts as 0, so the waiting loops go on polling until their
    // deadline.
    const auto records = [&] { return store_.size(QueueId::file_queue).value_or(0); };
    for (auto end = Clock::now() + seconds(5); Clock::now() < end && records() == 0;)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(records(), 1u);
    write("grows.mp4", " and the rest");
    std::this_thread::sleep_for(milliseconds(2500)); // settled, twice over
    EXPECT_EQ(records(), 1u) << "queued again while its earlier record is still in the run";

    // Taking the record is what makes room for the new content; the next loop waits for that
    // second record.
    const auto first = file_structure_from_json(*store_.take(QueueId::file_queue)->value);
    ASSERT_TRUE(first);
    for (auto end = Clock::now() + seconds(5); Clock::now() < end && records() == 0;)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(records(), 1u);
    const auto second = file_structure_from_json(*store_.take(QueueId::file_queue)->value);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->queued_size, std::int64_t{10});
    // "first half" is 10 bytes and " and the rest" 13, so the second record must carry 23.
    EXPECT_EQ(second->queued_size, std::int64_t{23}) << "queued with the state it settled in";
    bool requeued = false;
    while (auto m = store_.take(QueueId::messageQueue))
        requeued =
            requeued || *m->value == messages::fileRequeued(77, (dir_ / "grows.mp4").string());
    EXPECT_TRUE(requeued);
}

TEST_F(WatchedFolder, AFileStillOpenForWritingWaitsUntilItIsClosed) {
    const fs::path file = dir_ / "held.mp4";
    std::ofstream writer(file, std::ios::binary);
    // Flushed so that the bytes are in the file while the stream stays open; otherwise they could
    // sit in the buffer until close.
    writer << "the first half" << std::flush;
    const auto open = platform::open_for_writing(file);
    // Skipping here comes before start(), so TearDown finds no threads to join.
    if (!open) GTEST_SKIP() << "this system cannot tell whether a file is open for writing";
    EXPECT_TRUE(*open);

    start();
    // Unchanged for twice the settle time, but its writer has not let go.
    std::this_thread::sleep_for(milliseconds(2200));
    EXPECT_TRUE(queued().empty());
    writer.close();
    // Compared with an optional holding false, so an empty answer, meaning the system cannot tell,
    // would fail too.
    EXPECT_EQ(platform::open_for_writing(file), std::optional<bool>(false));
    EXPECT_TRUE(waitFor("held.mp4", seconds(5)));
}

} // namespace
} // namespace quevra::pipeline
