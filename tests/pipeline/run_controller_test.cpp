/*
 * Plays out upload runs against a RunController with no worker process behind it: a worker exists
 * here as a token on preQueue or upLoadThreadQueue, as the record it held, and as the messages it
 * would have posted. The controller tests call beginRun, feed texts to LogMessage or a lost worker
 * to worker_lost, and read the effects from the recording view, the fake launcher and the queues.
 * Nothing pumps messageQueue there, so what worker_lost posts stays on it until a test drains it.
 * The MessagePump tests let a real thread take the texts instead, so they guard shared data and
 * wait with a bound.
 */
#include "core/messagePump.h"
#include "core/run_controller.h"
#include "core/workerMessages.h"

#include "fakes.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

using quevra::test::FakeLauncher;
using quevra::test::RecordingView;

// Member order matters: the launcher and the controller work on queues and view, so these two must
// be constructed first and, as destruction runs backwards, go last.
struct Fixture {
    QueueStore queues;
    RecordingView view;
    FakeLauncher launcher{queues};
    RunController c{queues, view, launcher};
    Fixture() {
        // A fixed clock keeps the time stamps of log lines independent of when the test runs.
        c.setClock([] { return std::time_t{0}; });
    }
};

TEST(RunController, StartEmptiesFourQueuesAndStartsTheScanner) {
    Fixture f;
    // All five queues get a leftover, the upload token queue too, so the test shows which of them
    // beginRun empties and which one it leaves alone.
    for (QueueId q : {QueueId::messageQueue, QueueId::jobQueue, QueueId::preQueue,
                      QueueId::file_queue, QueueId::upLoadThreadQueue})
        f.queues.put_text(q, "old");
    f.view.log.push_back("previous run");
    // Slot 1 holds a label followed by the file's name and percentage. A new run must cut it back
    // to the bare label, not blank it.
    f.view.status[1] = "文件状态：old.mp4 (40%)";
    f.c.beginRun();
    EXPECT_FALSE(f.view.enabled);
    EXPECT_TRUE(f.view.log.empty());
    EXPECT_EQ(f.view.status[1], "文件状态：") << "the previous run's file is cleared";
    EXPECT_EQ(f.c.trans_status(), 1);
    for (QueueId q :
         {QueueId::messageQueue, QueueId::jobQueue, QueueId::preQueue, QueueId::file_queue})
        EXPECT_EQ(f.queues.size(q), 0u) << queue_name(q);
    EXPECT_EQ(f.queues.size(QueueId::upLoadThreadQueue), 1u) << "not emptied at run start";
    // The launch is a separate step after beginRun, so the queues are already empty when the
    // scanner starts to fill them.
    ASSERT_TRUE(f.c.startScanner(RunParams{}));
    ASSERT_EQ(f.launcher.launches.size(), 1u);
    EXPECT_EQ(f.launcher.launches[0].role, "createFileList");
}

// One run is fed one message after another, and each expectation builds on the state the earlier
// messages left, so the steps cannot be reordered freely.
TEST(RunController, MessageTable) {
    Fixture f;
    f.c.beginRun();
    // Two preparation tokens, so that a single quit message can be told apart from emptying the
    // queue: 2 must become 1, not 0.
    f.queues.put_text(QueueId::preQueue, "1");
    f.queues.put_text(QueueId::preQueue, "1");
    // Stands for a live upload worker. While it is here, a complete must not end the run.
    f.queues.put_text(QueueId::upLoadThreadQueue, "1");

    f.c.LogMessage(messages::scannerStarted(5));
    EXPECT_EQ(f.view.status[0], "传输状态：0/0");
    ASSERT_EQ(f.view.log.size(), 1u);
    EXPECT_TRUE(f.view.log[0].ends_with(",进程id: 5,扫描文件列表进程启动\n")) << f.view.log[0];

    // The length sets the total behind the slash and is not logged; the finished count in front
    // stays at 0.
    f.c.LogMessage(messages::fileLength(3));
    EXPECT_EQ(f.c.file_count(), 3);
    EXPECT_EQ(f.view.status[0], "传输状态：0/3");

    f.c.LogMessage(messages::percent("a.mp4", 28));
    EXPECT_EQ(f.view.status[1], "文件状态：a.mp4 (28%)");

    // An upload and a file found to be uploaded already both count as finished: 0 + 1 + 1 gives 2
    // of 3.
    f.c.LogMessage(messages::transferSucceeded(9, "/x/a.mp4"));
    f.c.LogMessage(messages::alreadyUploaded(8, "/x/b.mp4"));
    EXPECT_EQ(f.view.status[0], "传输状态：2/3");

    // A preparation worker does not take its own token; the controller takes one from preQueue
    // when it reads this message.
    f.c.LogMessage(messages::mixOperationQuit());
    EXPECT_EQ(f.queues.size(QueueId::preQueue), 1u);

    f.c.LogMessage(messages::complete());
    EXPECT_TRUE(!f.view.enabled && f.view.ended == 0) << "an upload token is still in place";

    // The log stands at three lines: the scanner's start, the success and the already uploaded
    // file. Length, percentage, quit and complete left no line.
    f.c.LogMessage("");
    EXPECT_EQ(f.view.log.size(), 3u) << "an empty message is not logged";

    // Does what an ending upload worker does before it says complete. One token is still on
    // preQueue at this point, and it does not hold the end back.
    f.queues.take(QueueId::upLoadThreadQueue);
    f.c.LogMessage(messages::complete());
    EXPECT_TRUE(f.view.enabled);
    EXPECT_EQ(f.c.trans_status(), 2);
    EXPECT_EQ(f.view.ended, 1);
    EXPECT_EQ(f.view.status[3], "CPU：0.0%");
    EXPECT_EQ(f.view.status[1], "文件状态：a.mp4 (28%)") << "the last progress stays";

    // The texts that only steer the controller must not show up in the log the user sees, not even
    // as part of a line.
    for (const auto& line : f.view.log)
        for (const char* hidden : {"mixOperation", "complete", "percent,", "file length"})
            EXPECT_EQ(line.find(hidden), std::string::npos) << line;

    // No drain is set here, so the end runs at once, inside LogMessage, for each complete that
    // finds no upload token.
    f.c.LogMessage(messages::complete());
    EXPECT_EQ(f.view.ended, 2) << "a further complete repeats the end and changes nothing else";
    EXPECT_EQ(f.view.log.size(), 3u);
}

// Signals have to be recognised by the whole message. Searching for them inside a text would let a
// file's name steer the run.
TEST(RunController, PathsHoldingSignalTextsDoNotEndTheRun) {
    Fixture f;
    f.c.beginRun();
    // A quit signal read out of the third path would take this token, which is why its count is
    // checked at the end.
    f.queues.put_text(QueueId::preQueue, "1");
    f.queues.put_text(QueueId::upLoadThreadQueue, "1");
    for (const std::string path :
         {"/v/complete.mp4", "/v/fiie not found.mp4", "/v/mixOperation quit.mp4"}) {
        // Two messages for each of three paths are plain log texts, which makes the 6 log lines
        // expected below.
        f.c.LogMessage(messages::transferFailed(3, path));
        f.c.LogMessage(messages::md5Checking(3, path));
    }
    EXPECT_FALSE(f.view.enabled);
    EXPECT_EQ(f.queues.size(QueueId::preQueue), 1u);
    EXPECT_EQ(f.view.log.size(), 6u);
}

// Checks the width and the separators instead of the digits, so it holds in whichever time zone
// the stamp is written. The stamp has 19 characters; comma, "hello" and newline bring the line to
// 26.
TEST(RunController, LogLineFormat) {
    const std::string line = RunController::logLine("hello", std::time_t{0});
    EXPECT_TRUE(line.ends_with(",hello\n"));
    EXPECT_EQ(line.size(), std::string("1970-01-01 00:00:00,hello\n").size());
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
}

TEST(RunController, ALostUploadWorkersRecordGoesBackThroughTheCheck) {
    Fixture f;
    RunParams run;
    f.c.beginRun();
    ASSERT_TRUE(f.c.startScanner(run));
    // The token of the worker about to be lost; startScanner put none on this queue.
    f.queues.put_text(QueueId::upLoadThreadQueue, "1");
    fileStructure r;
    r.fileName = "/v/a.mp4";
    // A value other than 0, so that the reset of the try counter can be seen.
    r.times = 2;
    // The lease names the queue the record was taken from. For an upload worker that is jobQueue,
    // yet the record must not return there.
    f.c.worker_lost({"uploadFiles", 321}, Lease{QueueId::jobQueue, QueueItem{to_json(r)}});

    // It may have died after its confirmation went out: the MD5 check tells.
    EXPECT_FALSE(f.queues.take(QueueId::jobQueue)) << "never straight to a second upload";
    auto back = f.queues.take(QueueId::file_queue);
    ASSERT_TRUE(back);
    const fileStructure again = file_structure_from_json(*back->value).value();
    // The tries start again from 0 while rechecks goes up by one, so the trip back through the
    // check still leaves a trace in the record.
    EXPECT_EQ(again.times, 0);
    EXPECT_EQ(again.rechecks, 1);
    // Launch 0 is the scanner, then come the preparation worker for the record and the replacement
    // for the dead upload worker.
    ASSERT_EQ(f.launcher.launches.size(), 3u);
    EXPECT_EQ(f.launcher.launches[1].role, "mixOperation") << "a preparation worker to take it";
    EXPECT_EQ(f.launcher.launches[1].pre_tokens, 1u) << "its token in place first";
    EXPECT_EQ(f.launcher.launches[2].role, "uploadFiles");
    // Two tokens at launch are the dead worker's and the new one's. Releasing the old one only
    // afterwards keeps the count from touching zero, which a complete would take for the end of
    // the run.
    EXPECT_EQ(f.launcher.launches[2].upload_tokens, 2u) << "replacement's token in place first";
    EXPECT_EQ(f.queues.size(QueueId::upLoadThreadQueue), 1u) << "the dead worker's token released";

    // worker_lost speaks through messageQueue like a worker would: first a line for the log, then
    // the signal the dead worker could no longer send.
    std::vector<std::string> msgs = quevra::test::drain_messages(f.queues);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[0].find("321"), std::string::npos) << "the log names the worker";
    EXPECT_EQ(msgs[1], "complete");
}

TEST(RunController, ALostPreparationWorkerWithoutRecordOnlyReleasesItsToken) {
    Fixture f;
    f.c.beginRun();
    ASSERT_TRUE(f.c.startScanner(RunParams{}));
    f.queues.put_text(QueueId::preQueue, "1");
    // Without a lease there is no record to return, so no replacement is needed for it.
    f.c.worker_lost({"mixOperation", 55}, std::nullopt);
    EXPECT_EQ(f.launcher.launches.size(), 1u) << "nothing to take over";
    const auto msgs = quevra::test::drain_messages(f.queues);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1], "mixOperation quit");
    // Hands the controller the text a pump would deliver; once it has been read, the dead worker's
    // token is gone.
    f.c.LogMessage(msgs[1]);
    EXPECT_EQ(f.queues.size(QueueId::preQueue), 0u);
}

// What a lost worker leaves behind, by its role and the record it held:
// where the record goes, which worker takes over, and the last word the
// window reads for it.
TEST(RunController, ALostWorkerIsTakenOverByItsRole) {
    // Starts with one try used, so the preparation case below expects exactly 2.
    fileStructure held;
    held.fileName = "/v/b.mp4";
    held.times = 1;
    // Each row is a worker's role and lease with the outcome wanted. A row with an empty back text
    // demands that the queue named in back_on holds nothing.
    const struct {
        const char* name;
        const char* role;
        std::optional<Lease> lease;
        QueueId back_on;        // where the record is found afterwards
        std::string back;       // its text there; empty: none expected
        const char* takes_over; // the replacement started, or nullptr
        std::string last_word;
    } cases[] = {
        {"preparation worker with a record: back where it came from, one try more",
         ROLE_PREPARATION, Lease{QueueId::file_queue, QueueItem{to_json(held)}},
         QueueId::file_queue,
         [&] {
             // Records are compared as JSON text, so a change to another serialised field, such as
             // rechecks, would fail the case as well.
             fileStructure r = held;
             r.times = 2;
             return to_json(r);
         }(),
         ROLE_PREPARATION, messages::mixOperationQuit()},
        {"record that cannot be read: back as it was", ROLE_PREPARATION,
         Lease{QueueId::file_queue, QueueItem{"not a record"}}, QueueId::file_queue, "not a record",
         ROLE_PREPARATION, messages::mixOperationQuit()},
        {"scanner: no one takes over, the display ends", ROLE_SCANNER, std::nullopt,
         QueueId::file_queue, "", nullptr, messages::filesNotFound()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row keeps tokens, launches and messages of one case out of the
        // next.
        Fixture f;
        f.c.beginRun();
        ASSERT_TRUE(f.c.startScanner(RunParams{}));
        f.queues.put_text(QueueId::preQueue, "1");
        f.c.worker_lost({c.role, 77}, c.lease);

        const auto back = f.queues.take(c.back_on);
        if (c.back.empty()) {
            EXPECT_FALSE(back);
        } else {
            // An ASSERT that fails returns from the whole test, so the remaining rows are not run;
            // the trace above tells which row it was.
            ASSERT_TRUE(back && back->value);
            EXPECT_EQ(*back->value, c.back);
        }
        if (c.takes_over) {
            ASSERT_EQ(f.launcher.launches.size(), 2u);
            EXPECT_EQ(f.launcher.launches[1].role, c.takes_over);
            // The 1 put on preQueue above belongs to the dead worker, the second was added for its
            // replacement before the launch.
            EXPECT_EQ(f.launcher.launches[1].pre_tokens, 2u) << "its token in place first";
        } else {
            EXPECT_EQ(f.launcher.launches.size(), 1u) << "only the scanner of the run";
        }
        const auto msgs = quevra::test::drain_messages(f.queues);
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_NE(msgs[0].find("77"), std::string::npos) << "the log names the worker";
        EXPECT_EQ(msgs[1], c.last_word);
    }
}

} // namespace
} // namespace quevra

namespace quevra {
namespace {

TEST(RunController, EndWaitsForMessagesStillOnTheirWay) {
    Fixture f;
    f.c.beginRun();
    // Holds the end the controller hands over, so the test decides when the messages still under
    // way count as delivered.
    std::function<void()> pending_end;
    // With a drain set, a complete passes the end to it and does not run it. No upload token is
    // queued in this test, so the first complete already gets that far.
    f.c.setDrain([&](std::function<void()> end) { pending_end = std::move(end); });
    f.c.LogMessage(messages::fileLength(2));
    f.c.LogMessage(messages::transferSucceeded(1, "/v/a.mp4"));
    // The last worker took its token and said complete; its "传输成功" for
    // the second file was posted before and is still on its way.
    f.c.LogMessage(messages::complete());
    ASSERT_TRUE(pending_end);
    EXPECT_EQ(f.view.ended, 0) << "not yet: messages may still stand behind";
    f.c.LogMessage(messages::transferSucceeded(2, "/v/b.mp4"));
    f.c.LogMessage(messages::complete()); // a second complete while draining adds nothing
    // Only now may the view end, and with both successes counted: ending at the first complete
    // would have left the display at 1/2.
    pending_end();
    EXPECT_EQ(f.view.ended, 1);
    EXPECT_TRUE(f.view.enabled);
    EXPECT_EQ(f.view.status[0], "传输状态：2/2");
}

TEST(MessagePumpTest, FinishDeliversEverythingBeforeTheEnd) {
    QueueStore q;
    for (int i = 0; i < 200; ++i)
        q.put_text(QueueId::messageQueue, std::to_string(i));
    // The callbacks run on the pump's thread, so seen is guarded by the mutex. The flag is atomic
    // because the waiting loop reads it without the lock.
    std::mutex mu;
    std::vector<std::string> seen;
    std::atomic<bool> ended{false};
    size_t seen_at_end = 0;
    // Declared after everything the callbacks capture, so it is destroyed first and its thread is
    // gone before those locals are.
    MessagePump pump;
    pump.start(q, [&](std::string m) {
        std::lock_guard lock(mu);
        seen.push_back(std::move(m));
    });
    // Called while many of the 200 texts may still be queued; finish must deliver them all before
    // it runs this callback.
    pump.finish([&] {
        std::lock_guard lock(mu);
        seen_at_end = seen.size();
        ended = true;
    });
    // Waits at most 500 times 10 ms, about five seconds, so a pump that never ends fails the test
    // instead of hanging it.
    for (int i = 0; i < 500 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended);
    EXPECT_EQ(seen_at_end, 200u);
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen.back(), "199");
}

TEST(MessagePumpTest, StopFromItsOwnCallbackReturnsAndTheOwnerJoinsTheThread) {
    QueueStore q;
    for (int i = 0; i < 5; ++i)
        q.put_text(QueueId::messageQueue, std::to_string(i));
    // The counter and flags live outside the inner block, so they outlast the pump and can be read
    // after its destructor.
    std::atomic<int> posted{0};
    std::atomic<bool> stop_returned{false};
    std::atomic<bool> callback_done{false};
    {
        MessagePump pump;
        pump.start(q, [&](std::string) {
            ++posted;
            // This runs on the pump's own thread, which cannot join itself. stop must therefore
            // return without waiting and leave the join to the owner.
            pump.stop();
            stop_returned = true;
            // Still busy when the owner goes away.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            callback_done = true;
        });
        // Waits for stop to return, not for the callback to finish, so the block is normally left
        // while the callback still sleeps and the destructor has something to wait for.
        for (int i = 0; i < 500 && !stop_returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(stop_returned);
    }
    EXPECT_TRUE(callback_done) << "the destructor returned before the pump's thread ended";
    EXPECT_EQ(posted, 1) << "nothing is taken after the stop";
    // Of five texts one was taken, and the other four must remain queued.
    EXPECT_EQ(q.size(QueueId::messageQueue), 4u);
}

TEST(MessagePumpTest, StartAfterAStopFromTheCallbackGoesOnWithTheRest) {
    QueueStore q;
    for (int i = 0; i < 5; ++i)
        q.put_text(QueueId::messageQueue, std::to_string(i));
    std::mutex mu;
    std::vector<std::string> seen;
    MessagePump pump;
    pump.start(q, [&](std::string m) {
        {
            std::lock_guard lock(mu);
            seen.push_back(std::move(m));
        }
        pump.stop();
    });
    // running turns false as soon as the callback has called stop, perhaps before the first thread
    // has ended. The second start has to cope with that.
    for (int i = 0; i < 500 && pump.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(pump.running());
    pump.start(q, [&](std::string m) {
        std::lock_guard lock(mu);
        seen.push_back(std::move(m));
    });
    // An empty queue only means "4" was taken, not that it was delivered. The stop below has to
    // wait for the callback, since seen is read without the lock after it.
    for (int i = 0; i < 500 && q.size(QueueId::messageQueue) != 0u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pump.stop();
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

} // namespace
} // namespace quevra

namespace quevra {
namespace {

// Follows three files through a stop: one uploaded before it, one cut off by it, one never begun.
TEST(RunController, AStopDropsWaitingRecordsAndEndsWhenTheWorkersHave) {
    Fixture f;
    f.c.beginRun();
    f.c.report().begin({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, {});
    RunParams run;
    // A watched run puts a preparation token of its own on preQueue at scanner start. With the
    // worker's token added below there are 2.
    run.watch = true;
    run.upload_limit = 5'000'000;
    ASSERT_TRUE(f.c.startScanner(run));
    EXPECT_EQ(f.launcher.launches[0].pre_tokens, 1u) << "a watched run's token before the scanner";
    f.queues.put_text(QueueId::preQueue, "1"); // one preparation worker
    f.queues.put_text(QueueId::upLoadThreadQueue, "1");
    f.queues.put_text(QueueId::file_queue, "{}");
    f.queues.put_text(QueueId::jobQueue, "{}");
    f.c.LogMessage(messages::transferSucceeded(9, "/v/a.mp4"));

    // Sets the stop, empties both record queues and gives back the watch token, so preQueue goes
    // from 2 to 1. The end itself waits for the workers.
    f.c.stopRun();
    EXPECT_TRUE(f.queues.stopRequested());
    EXPECT_EQ(f.queues.size(QueueId::file_queue), 0u);
    EXPECT_EQ(f.queues.size(QueueId::jobQueue), 0u);
    f.queues.put_text(QueueId::jobQueue, "{}");
    EXPECT_EQ(f.queues.size(QueueId::jobQueue), 0u) << "a record put back is dropped";
    EXPECT_EQ(f.queues.size(QueueId::preQueue), 1u) << "the watch token is given back";
    EXPECT_EQ(f.view.ended, 0) << "workers still hold tokens";

    // A worker lost now is not replaced: its record waits for the next run.
    f.c.worker_lost({"uploadFiles", 9}, Lease{QueueId::jobQueue, QueueItem{"{}"}});
    EXPECT_EQ(f.launcher.launches.size(), 1u);
    f.c.LogMessage(messages::transferStopped(8, "/v/b.mp4"));
    // Takes the last preparation token. No line here takes the upload token, so the end at
    // complete rests on worker_lost having released it.
    f.c.LogMessage(messages::mixOperationQuit());
    f.c.LogMessage(messages::complete());
    EXPECT_EQ(f.view.ended, 1);
    EXPECT_TRUE(f.view.enabled);

    const RunReport& r = f.c.report();
    EXPECT_TRUE(r.wasStopped());
    EXPECT_EQ(r.counts().uploaded, 1u);
    // b.mp4 and c.mp4 count as not done and not as failed. Their reasons differ: one was under way
    // and keeps its resume point, the other waits for the next run.
    EXPECT_EQ(r.counts().not_done, 2u);
    EXPECT_EQ(r.counts().failed, 0u);
    EXPECT_EQ(r.find("/v/b.mp4")->reason, "传输已停止, 断点已保留");
    EXPECT_EQ(r.find("/v/c.mp4")->reason, "运行已停止, 下次运行继续");
    EXPECT_FALSE(r.allSafe());

    // The next run takes records again, under its own limit.
    f.c.beginRun();
    EXPECT_FALSE(f.queues.stopRequested());
    f.queues.put_text(QueueId::file_queue, "{}");
    EXPECT_EQ(f.queues.size(QueueId::file_queue), 1u);
}

TEST(RunController, APauseReachesTheWorkersAndEndsWithResumeStopOrTheRunsEnd) {
    Fixture f;
    // beginRun has not been called yet, so neither the controller nor the store may take on the
    // pause.
    f.c.pauseRun();
    EXPECT_FALSE(f.c.paused()) << "no run to pause";
    EXPECT_FALSE(f.queues.paused());

    f.c.beginRun();
    f.c.report().begin({"/v/a.mp4", "/v/b.mp4"}, {});
    ASSERT_TRUE(f.c.startScanner(RunParams{}));
    // Keeps the run open until the test takes it, as the worker would at its end.
    f.queues.put_text(QueueId::upLoadThreadQueue, "1");
    f.c.pauseRun();
    EXPECT_TRUE(f.c.paused());
    EXPECT_TRUE(f.queues.paused());
    EXPECT_FALSE(f.queues.stopRequested());
    ASSERT_EQ(f.view.log.size(), 1u);
    EXPECT_NE(f.view.log[0].find("传输已暂停"), std::string::npos) << f.view.log[0];
    // A transfer ended by the pause is still on its way: no outcome, no reason.
    f.c.LogMessage(messages::transferPaused(9, "/v/a.mp4"));
    EXPECT_EQ(f.c.report().find("/v/a.mp4")->outcome, FileOutcome::Pending);
    EXPECT_EQ(f.c.report().find("/v/a.mp4")->reason, "");
    f.c.resumeRun();
    EXPECT_FALSE(f.c.paused());
    EXPECT_FALSE(f.queues.paused());
    EXPECT_NE(f.view.log.back().find("传输继续"), std::string::npos) << f.view.log.back();
    f.c.LogMessage(messages::transferSucceeded(9, "/v/a.mp4"));

    // A stop while paused ends the pause, so the waiting workers see the stop.
    f.c.pauseRun();
    // Stop has to clear the pause in the store too, because that is the flag the workers look at.
    f.c.stopRun();
    EXPECT_FALSE(f.c.paused());
    EXPECT_FALSE(f.queues.paused());
    EXPECT_TRUE(f.queues.stopRequested());
    f.c.pauseRun();
    EXPECT_FALSE(f.queues.paused()) << "a stopping run is not paused";
    f.c.LogMessage(messages::transferStopped(9, "/v/b.mp4"));
    f.queues.take(QueueId::upLoadThreadQueue);
    f.c.LogMessage(messages::complete());
    ASSERT_EQ(f.view.ended, 1);
    EXPECT_EQ(f.c.report().counts().uploaded, 1u);
    EXPECT_EQ(f.c.report().counts().not_done, 1u);
    EXPECT_EQ(f.c.report().counts().failed, 0u);

    // A run that ends while paused leaves no pause behind.
    f.c.beginRun();
    // No upload token is left by now, so the complete that follows ends the run while it is still
    // paused.
    f.c.pauseRun();
    f.c.LogMessage(messages::complete());
    EXPECT_EQ(f.view.ended, 2);
    EXPECT_FALSE(f.c.paused());
    EXPECT_FALSE(f.queues.paused());
    // The run is over, so this must not log a line; the last one in the log is not the resume
    // text.
    f.c.resumeRun();
    EXPECT_EQ(f.view.log.back().find("传输继续"), std::string::npos) << "nothing to resume";
}

TEST(RunController, StopOutsideARunChangesNothing) {
    Fixture f;
    // A stop flag left in the store would make it drop records put on its record queues, so
    // without a run it must stay unset.
    f.c.stopRun();
    EXPECT_FALSE(f.queues.stopRequested());
    EXPECT_FALSE(f.c.report().wasStopped());
}

} // namespace
} // namespace quevra
