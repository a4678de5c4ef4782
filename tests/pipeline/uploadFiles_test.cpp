/*
 * Runs uploadFiles to its end on the test's own thread, with scripted tools in place of the
 * credential and upload services, then checks the messages, the calls made and what is left on the
 * queues. The worker takes a record from jobQueue, gets credentials and tries the upload; the
 * outcome decides whether the record is finished, goes back for another try, returns to
 * preparation or is given up. It ends when jobQueue is empty and no token on preQueue promises
 * more. Waiting goes through the context's sleep callback, so tests move a clock or change the
 * queues from there. A script that never lets the worker finish would hang the test.
 */
#include "pipeline/uploadFiles.h"

#include "core/workerMessages.h"
#include "fakes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

namespace quevra::pipeline {
namespace {

namespace fs = std::filesystem;
using quevra::test::drain_messages;
using quevra::test::RecordingContext;

using Kind = UploadOutcome::Kind;

// The script and the record of both services. The functions made by tools() capture this object's
// address, so it must stay in place and outlive them.
struct Uploads {
    int credential_failures = 0; // first N credential requests fail
    int upload_failures = 0;     // first N uploads fail
    int credential_calls = 0;
    std::vector<std::chrono::milliseconds> credential_limits; // of each request
    // Counts attempts and not just successes: a failed one leaves an entry too.
    std::vector<std::string> uploaded;
    // Comes before upload_failures. Once the list is used up, attempts follow that counter again
    // and otherwise succeed.
    std::deque<Kind> outcomes; // when set, what each upload attempt ends in

    UploadTools tools() {
        UploadTools t;
        t.getAliSTS = [this](std::chrono::milliseconds limit) -> Expected<backend::StsCredentials> {
            // Noted before the outcome is decided, so failed requests leave their time limit here
            // as well.
            credential_limits.push_back(limit);
            // The counter is compared before it goes up: with credential_failures = 2, calls 0 and
            // 1 fail and the third succeeds.
            if (credential_calls++ < credential_failures) return make_error("no answer");
            return backend::StsCredentials{"id", "token", "secret"};
        };
        t.aliUploadResume = [this](const backend::StsCredentials&, const fileStructure& r) {
            UploadOutcome o;
            if (!outcomes.empty()) {
                o.kind = outcomes.front();
                outcomes.pop_front();
                o.detail = "scripted";
                // Records the path that would be sent, which is the rotated file and not the
                // original. The field is optional and is read unchecked, so a record must carry
                // it.
                uploaded.push_back(*r.rotated_file_name);
                return o;
            }
            // The size of the list serves as the attempt number. That is why a failure has to add
            // its "failed" entry: without it the number would stand still and the failures would
            // never run out.
            if (static_cast<int>(uploaded.size()) < upload_failures) {
                uploaded.push_back("failed");
                o.kind = Kind::TransferFailed;
                o.detail = "network down";
                return o;
            }
            uploaded.push_back(*r.rotated_file_name);
            o.kind = Kind::Confirmed;
            return o;
        };
        return t;
    }
};

// Builds a record as it stands on jobQueue after preparation. Passing the same path twice means
// there is no re-encoded copy; different paths mean the second one is a copy that may be deleted.
fileStructure prepared(const std::string& file, const std::string& rotated, int times = 0) {
    fileStructure r;
    r.fileName = file;
    r.rotated_file_name = rotated;
    r.times = times;
    r.key = "k";
    r.call_back = "http://h/cb";
    return r;
}

// Runs the worker with the unchanged script. Its standard output is captured and thrown away; each
// capture has to be closed before the next one opens, as the test library allows one at a time.
std::vector<std::string> run(RecordingContext& rc, Uploads& up) {
    ::testing::internal::CaptureStdout();
    uploadFiles(rc.ctx, up.tools());
    ::testing::internal::GetCapturedStdout();
    // The worker has returned by now, so this is the full list of its messages in the order it
    // posted them.
    return drain_messages(rc.store);
}

// With no record and no preparation token the worker leaves at once, without asking for
// credentials.
TEST(UploadWorker, NothingToDoTakesItsTokenAndEnds) {
    RecordingContext rc;
    // Two tokens, so that taking its own can be told apart from clearing the queue.
    rc.store.put_text(QueueId::upLoadThreadQueue, "1");
    rc.store.put_text(QueueId::upLoadThreadQueue, "1");
    Uploads up;
    const auto msgs = run(rc, up);
    EXPECT_EQ(msgs, (std::vector<std::string>{"进程id: 77,上传文件进程启动", "complete",
                                              "进程id: 77,上传文件进程释放"}));
    EXPECT_EQ(rc.store.size(QueueId::upLoadThreadQueue), 1u) << "exactly one token taken";
}

TEST(UploadWorker, SuccessDeletesOnlyTheReencodedCopy) {
    const test::TempFolder tmp("quevra-up");
    const fs::path& dir = tmp.path();
    // The first record will have a copy beside its original, the second uploads the user's own
    // file directly. All three files exist on disk, so a wrong deletion shows.
    const fs::path original = dir / "orig.mov", copy = dir / "1_x.mp4", own = dir / "own.mp4";
    for (const auto& p : {original, copy, own})
        std::ofstream(p) << "x";

    RecordingContext rc;
    rc.store.put_text(QueueId::jobQueue, to_json(prepared(original.string(), copy.string())));
    rc.store.put_text(QueueId::jobQueue, to_json(prepared(own.string(), own.string())));
    Uploads up;
    const auto msgs = run(rc, up);
    EXPECT_EQ(up.uploaded, (std::vector<std::string>{copy.string(), own.string()}));
    EXPECT_TRUE(fs::exists(original));
    EXPECT_FALSE(fs::exists(copy)) << "the re-encoded copy is removed after its upload";
    EXPECT_TRUE(fs::exists(own)) << "the user's own file is never removed";
    // The messages name the original path although the copy is what gets uploaded, because the
    // original is the name the user knows the file by.
    const std::vector<std::string> first = {"进程id: 77,上传文件进程启动", "进程id 77, 获取授权...",
                                            "进程id 77, 获取授权...成功",
                                            "进程id 77,文件," + original.string() + ",开始传输",
                                            "进程id 77,文件," + original.string() + ",传输成功"};
    EXPECT_EQ(std::vector<std::string>(msgs.begin(), msgs.begin() + 5), first);
}

TEST(UploadWorker, FailingUploadIsRetriedTenTimesThenGivenUp) {
    RecordingContext rc;
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/m/a.mp4", "/m/a.mp4")));
    Uploads up;
    // Far more failures than the worker has tries, so it is the try limit that ends the test.
    up.upload_failures = 1000;
    const auto msgs = run(rc, up);
    // The record starts at 0 tries and is attempted with 0 to 9 used, which makes 10 uploads. It
    // is then taken an eleventh time, gets credentials and is given up, hence the 11 requests
    // below.
    EXPECT_EQ(up.uploaded.size(), 10u);
    EXPECT_EQ(up.credential_calls, 11) << "credentials are fetched even for the record given up";
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                            [](const std::string& m) { return m.ends_with(",传输失败"); }),
              10);
    // Counted from the end: the last message is the worker's release, before it comes complete,
    // and before that the record given up.
    EXPECT_TRUE(msgs[msgs.size() - 3].ends_with(",传输失败次数超出上限"));
    EXPECT_TRUE(rc.sleeps.empty()) << "a failed attempt goes back without a pause";
}

TEST(UploadWorker, CredentialFailuresRepeatEveryTwoSeconds) {
    RecordingContext rc;
    // Ten tries are already used, so no upload follows and the messages show the credential loop
    // alone.
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/m/a.mp4", "/m/a.mp4", 10)));
    Uploads up;
    up.credential_failures = 2;
    const auto msgs = run(rc, up);
    const std::vector<std::string> want = {"进程id: 77,上传文件进程启动",
                                           "进程id 77, 获取授权...",
                                           "进程id 77, 获取授权...失败",
                                           "进程id 77, 获取授权...",
                                           "进程id 77, 获取授权...失败",
                                           "进程id 77, 获取授权...",
                                           "进程id 77, 获取授权...成功",
                                           "进程id 77,文件,/m/a.mp4,传输失败次数超出上限",
                                           "complete",
                                           "进程id: 77,上传文件进程释放"};
    EXPECT_EQ(msgs, want);
    // One wait after each of the two failures and none after the success.
    EXPECT_EQ(rc.sleeps, (std::vector<long>{2000, 2000}));
    EXPECT_TRUE(up.uploaded.empty());
}

TEST(UploadWorker, AnIdentityThatCannotFormAKeyGivesTheRecordUpAtOnce) {
    RecordingContext rc;
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/m/a.mp4", "/m/a.mp4")));
    Uploads up;
    // A local copy of the tools lets the test replace single functions. As run() builds its own
    // set, the test then has to call uploadFiles and capture the output itself.
    UploadTools tools = up.tools();
    tools.checkCredentialKey = []() -> Expected<void> {
        return make_error("key text shorter than 16");
    };
    ::testing::internal::CaptureStdout();
    uploadFiles(rc.ctx, tools);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);
    // The check comes before the first request: asking again cannot mend a bad key, so the record
    // does not wait out an outage.
    EXPECT_EQ(up.credential_calls, 0);
    // Start, the record given up, complete and release: no credential lines and no retries in
    // between.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_NE(msgs[1].find("/m/a.mp4"), std::string::npos);
    EXPECT_EQ(msgs[2], "complete");
}

TEST(UploadWorker, KeepsPollingWhilePreparationMayStillDeliver) {
    RecordingContext rc;
    // This token tells the worker that a record may still come, so an empty jobQueue is no reason
    // to end.
    rc.store.put_text(QueueId::preQueue, "1");
    Uploads up;
    int polls = 0;
    // The preparation worker delivers after a while and its token goes.
    pipeline::WorkerContext ctx{rc.store, 77, [&](long) {
                                    // The delivery comes at the 50th wait, so the worker has to
                                    // keep polling and not settle for a few looks. The record goes
                                    // on before the token goes: the other way round, a worker
                                    // looking in between would find nothing to wait for and end.
                                    if (++polls == 50) {
                                        rc.store.put_text(
                                            QueueId::jobQueue,
                                            to_json(prepared("/m/late.mp4", "/m/late.mp4")));
                                        rc.store.take(QueueId::preQueue);
                                    }
                                }};
    ::testing::internal::CaptureStdout();
    uploadFiles(ctx, up.tools());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(up.uploaded, std::vector<std::string>{"/m/late.mp4"});
}

// Time moves only when the worker waits, so the whole outage can be worked out by hand and takes
// no real time.
TEST(UploadWorker, CredentialsDownPastTheLimitGiveRecordsUpThenOneTryEach) {
    RecordingContext rc;
    for (const char* f : {"/m/a.mp4", "/m/b.mp4", "/m/c.mp4"})
        rc.store.put_text(QueueId::jobQueue, to_json(prepared(f, f)));
    Uploads up;
    up.credential_failures = 1000;
    UploadTools tools = up.tools();
    // Replaces the default limit so that it is reached after five waits of two seconds.
    tools.outageLimit = std::chrono::seconds(10);
    // Both now and the sleep callback hold this variable by reference; a wait of 2000 ms therefore
    // shows up in the worker's next look at the time.
    auto clock = std::chrono::steady_clock::time_point{};
    tools.now = [&] { return clock; };
    pipeline::WorkerContext ctx{rc.store, 77,
                                [&](long ms) { clock += std::chrono::milliseconds(ms); }};
    ::testing::internal::CaptureStdout();
    uploadFiles(ctx, tools);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);
    // Picks out only the messages of records given up because of the outage; the text in the
    // brackets carries the limit in seconds.
    std::vector<std::string> given_up;
    for (const auto& m : msgs)
        if (m.find(",放弃传输(") != std::string::npos) given_up.push_back(m);
    ASSERT_EQ(given_up.size(), 3u);
    EXPECT_EQ(given_up[0], "进程id 77,文件,/m/a.mp4,放弃传输(获取授权失败超过10秒)");
    // The first record asks at 0, 2, 4, 6, 8 and 10 seconds, which is 6 requests, and is then
    // given up. The outage is not forgotten with it, so the next two records get one request each.
    EXPECT_EQ(up.credential_calls, 6 + 1 + 1)
        << "the first record waits out the limit, the others try once";
    using ms = std::chrono::milliseconds;
    // Each limit is what is left of the ten seconds: 10 at the start, 8 after one wait, down to 2.
    // At ten seconds nothing is left, and the limit stays at 2 seconds so that a request can still
    // be answered.
    EXPECT_EQ(up.credential_limits, (std::vector<ms>{ms(10000), ms(8000), ms(6000), ms(4000),
                                                     ms(2000), ms(2000), ms(2000), ms(2000)}))
        << "no request waits past the outage; after it, a short probe each";
    EXPECT_TRUE(up.uploaded.empty());
}

TEST(UploadWorker, AChangedFileGoesBackToPreparationWithAWorkerStartedForIt) {
    RecordingContext rc;
    // Four tries used, so the reset to 0 on the way back is visible.
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/m/a.mp4", "/m/a.mp4", 4)));
    Uploads up;
    up.outcomes = {Kind::FileChanged, Kind::Confirmed};
    UploadTools tools = up.tools();
    std::vector<fileStructure> handed_back;
    std::size_t tokens_at_start = 0;
    tools.startPreparation = [&]() -> Expected<void> {
        // What the started preparation worker does: prepare it again, then
        // its token goes with its end.
        tokens_at_start = *rc.store.size(QueueId::preQueue);
        // Reads the record without checking for one, so it has to be on file_queue before the
        // worker is started, just like the token.
        auto r = file_structure_from_json(*rc.store.take(QueueId::file_queue)->value).value();
        handed_back.push_back(r);
        // The new record is on jobQueue before the call returns, so the upload worker finds it on
        // its next look and its second attempt is confirmed.
        rc.store.put_text(QueueId::jobQueue, to_json(r));
        rc.store.take(QueueId::preQueue);
        return {};
    };
    ::testing::internal::CaptureStdout();
    uploadFiles(rc.ctx, tools);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);
    ASSERT_EQ(handed_back.size(), 1u);
    EXPECT_EQ(tokens_at_start, 1u) << "its token in place before it starts";
    EXPECT_EQ(handed_back[0].times, 0) << "the check stage counts afresh";
    EXPECT_EQ(handed_back[0].rechecks, 1);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "进程id 77,文件,/m/a.mp4,文件已变化, 重新校验"),
              msgs.end());
    // One success and no failure: a file that changed under the upload is not reported as a failed
    // transfer.
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                            [](const std::string& m) { return m.ends_with(",传输成功"); }),
              1);
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                            [](const std::string& m) { return m.ends_with(",传输失败"); }),
              0);
}

TEST(UploadWorker, APreparationWorkerThatCannotStartReturnsItsToken) {
    RecordingContext rc;
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/m/a.mp4", "/m/a.mp4")));
    Uploads up;
    // The changed file makes the worker put a token on preQueue and then call startPreparation,
    // which fails here.
    up.outcomes = {Kind::FileChanged};
    UploadTools tools = up.tools();
    tools.startPreparation = [&]() -> Expected<void> {
        // Nothing takes the record: empty the queue so the worker can end.
        rc.store.take(QueueId::file_queue);
        return make_error("out of processes");
    };
    ::testing::internal::CaptureStdout();
    uploadFiles(rc.ctx, tools);
    ::testing::internal::GetCapturedStdout();
    // The token was added for a worker that never came to be. Left in place, it would promise a
    // delivery and keep this worker polling without end.
    EXPECT_EQ(rc.store.size(QueueId::preQueue), 0u);
}

TEST(UploadWorker, StoredButNotConfirmedIsReportedNeverAsSuccess) {
    const test::TempFolder tmp("quevra-snc");
    const fs::path& dir = tmp.path();
    // Only the copy exists on disk. The original is just a name in the record, which is enough
    // because the scripted upload opens no file.
    const fs::path copy = dir / "1_x.mp4";
    std::ofstream(copy) << "x";
    RecordingContext rc;
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/m/a.mov", copy.string())));
    Uploads up;
    up.outcomes = {Kind::StoredNotConfirmed};
    const auto msgs = run(rc, up);
    // The bytes are stored and only the confirmation is open, so sending the file again is not the
    // answer. The message carries the outcome's detail in brackets.
    EXPECT_EQ(up.uploaded.size(), 1u) << "not attempted again";
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "进程id 77,文件,/m/a.mov,已存储未确认(scripted)"),
              msgs.end());
    for (const auto& m : msgs)
        EXPECT_FALSE(m.ends_with(",传输成功")) << m;
    EXPECT_EQ(rc.store.size(QueueId::jobQueue), 0u);
    EXPECT_FALSE(fs::exists(copy)) << "a later run re-encodes anyway";
}

} // namespace
} // namespace quevra::pipeline

namespace quevra::pipeline {
namespace {

// A stop has to leave the record neither failed nor counted as a try, and the worker must not turn
// to the second one.
TEST(UploadWorker, AStoppedTransferIsLeftForTheNextRunNotRetried) {
    RecordingContext rc;
    rc.store.put_text(QueueId::upLoadThreadQueue, "1");
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/a.mp4", "/v/a.mp4")));
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/b.mp4", "/v/b.mp4")));
    Uploads up;
    up.outcomes = {Kind::Stopped};
    // The stop comes while the first transfer is under way.
    UploadTools tools = up.tools();
    // Keeps a copy of the scripted function. Calling tools.aliUploadResume from inside its
    // replacement would call the replacement again.
    const auto inner = tools.aliUploadResume;
    tools.aliUploadResume = [&](const backend::StsCredentials& c, const fileStructure& r) {
        // Set before the attempt returns, so the worker meets a stop that is already in force
        // together with the Stopped outcome.
        rc.store.stopWork();
        return inner(c, r);
    };
    ::testing::internal::CaptureStdout();
    uploadFiles(rc.ctx, tools);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);
    EXPECT_EQ(up.uploaded, std::vector<std::string>{"/v/a.mp4"}) << "b.mp4 was never taken";
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), messages::transferStopped(77, "/v/a.mp4")),
              msgs.end());
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), messages::transferFailed(77, "/v/a.mp4")), 0);
    EXPECT_EQ(msgs.back(), "进程id: 77,上传文件进程释放") << "the worker ends";
}

TEST(UploadWorker, AStopEndsTheWaitForCredentials) {
    RecordingContext rc;
    rc.store.put_text(QueueId::upLoadThreadQueue, "1");
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/a.mp4", "/v/a.mp4")));
    Uploads up;
    up.credential_failures = 1000;
    UploadTools tools = up.tools();
    const auto inner = tools.getAliSTS;
    tools.getAliSTS = [&](std::chrono::milliseconds limit) {
        // Three requests have failed when the fourth is made. It sets the stop and then fails too,
        // and the worker must give up waiting at that point: 4 calls in all.
        if (up.credential_calls == 3) rc.store.stopWork();
        return inner(limit);
    };
    ::testing::internal::CaptureStdout();
    uploadFiles(rc.ctx, tools);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);
    EXPECT_EQ(up.credential_calls, 4);
    EXPECT_TRUE(up.uploaded.empty());
    // Reported as stopped although no transfer had begun, so that the record still gets a final
    // word.
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), messages::transferStopped(77, "/v/a.mp4")),
              msgs.end());
}

} // namespace
} // namespace quevra::pipeline

namespace quevra::pipeline {
namespace {

// A worker whose slices of waiting are counted, and which resumes or stops
// the run once it has waited out `slices` of them while paused.
struct PausedWorker {
    // What the last slice of the pause does. One of the two has to happen, or the worker would
    // wait for good.
    enum class Then { Resume, Stop };
    RecordingContext rc;
    Then then = Then::Resume;
    int slices = 5;
    int waited = 0;
    // Stays at -1 if the worker never waits long enough, which a test can tell from a true count
    // of 0.
    int credentialsAtResume = -1;
    std::size_t waitingAtResume = 0; // records on jobQueue then
    Uploads up;

    std::vector<std::string> run(UploadTools tools) {
        pipeline::WorkerContext ctx{rc.store, 77, [this](long) {
                                        // Waits outside a pause return early and are not counted,
                                        // because the left side is tested first. With slices = 5,
                                        // four waits pass and the fifth goes on. The count is not
                                        // reset, so a second pause would end at its first wait.
                                        if (!rc.store.paused() || ++waited < slices) return;
                                        // Both values are read just before the flag changes, so
                                        // they show what the worker had touched during the pause.
                                        credentialsAtResume = up.credential_calls;
                                        waitingAtResume = *rc.store.size(QueueId::jobQueue);
                                        if (then == Then::Stop)
                                            rc.store.stopWork();
                                        else
                                            rc.store.setPaused(false);
                                    }};
        ::testing::internal::CaptureStdout();
        uploadFiles(ctx, tools);
        ::testing::internal::GetCapturedStdout();
        return drain_messages(rc.store);
    }
};

// Compares whole messages, so a text that merely contains or ends in the wanted one does not
// count.
std::ptrdiff_t count(const std::vector<std::string>& msgs, const std::string& m) {
    return std::count(msgs.begin(), msgs.end(), m);
}

TEST(UploadWorker, APausedTransferKeepsItsRecordAndGoesOnAfterTheResumeWithFreshCredentials) {
    PausedWorker w;
    // Three tries used: a pause that counted as a failure would show as 4 in the second attempt.
    w.rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/a.mp4", "/v/a.mp4", 3)));
    w.up.outcomes = {Kind::Paused, Kind::Confirmed};
    UploadTools tools = w.up.tools();
    const auto inner = tools.aliUploadResume;
    std::vector<int> times;
    tools.aliUploadResume = [&](const backend::StsCredentials& c, const fileStructure& r) {
        times.push_back(*r.times);
        // The user pauses while the first attempt's parts go out.
        if (times.size() == 1) w.rc.store.setPaused(true);
        return inner(c, r);
    };
    std::vector<std::chrono::milliseconds> pauses;
    // Catches the length of each pause the worker reports. No clock is set here, so the test looks
    // only at how many there are.
    tools.afterPause = [&](std::chrono::milliseconds span) { pauses.push_back(span); };
    const auto msgs = w.run(tools);

    EXPECT_EQ(w.up.uploaded, (std::vector<std::string>{"/v/a.mp4", "/v/a.mp4"}));
    EXPECT_EQ(times, (std::vector<int>{3, 3})) << "a pause is no failed attempt";
    // The single request so far belongs to the first attempt. The second follows only after the
    // resume, since credentials may run out during a long pause.
    EXPECT_EQ(w.credentialsAtResume, 1) << "no credential request while paused";
    EXPECT_EQ(w.up.credential_calls, 2) << "fresh credentials after the pause";
    EXPECT_EQ(pauses.size(), 1u) << "the confirmations' outage is told of the pause";
    EXPECT_EQ(count(msgs, messages::transferPaused(77, "/v/a.mp4")), 1);
    EXPECT_EQ(count(msgs, messages::transferStarted(77, "/v/a.mp4")), 1)
        << "the same transfer goes on";
    EXPECT_EQ(count(msgs, messages::transferSucceeded(77, "/v/a.mp4")), 1);
    EXPECT_EQ(count(msgs, messages::transferFailed(77, "/v/a.mp4")), 0);
    EXPECT_EQ(w.rc.store.size(QueueId::jobQueue), 0u) << "the record never went back";
}

TEST(UploadWorker, NoRecordIsTakenWhileTheRunIsPaused) {
    PausedWorker w;
    w.rc.store.setPaused(true);
    w.rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/a.mp4", "/v/a.mp4")));
    const auto msgs = w.run(w.up.tools());
    // Five waits were spent in the pause before the resume, so the worker did wait and did not run
    // past the flag.
    EXPECT_EQ(w.waited, w.slices);
    // With no record taken there is nothing to fetch credentials for either.
    EXPECT_EQ(w.credentialsAtResume, 0);
    EXPECT_EQ(w.waitingAtResume, 1u) << "taken after the resume, not before";
    EXPECT_EQ(w.up.uploaded, std::vector<std::string>{"/v/a.mp4"});
    EXPECT_EQ(count(msgs, messages::transferSucceeded(77, "/v/a.mp4")), 1);
}

TEST(UploadWorker, AStopWhilePausedLeavesTheRecordForTheNextRun) {
    PausedWorker w;
    w.then = PausedWorker::Then::Stop;
    w.rc.store.put_text(QueueId::upLoadThreadQueue, "1");
    w.rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/a.mp4", "/v/a.mp4")));
    w.rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/b.mp4", "/v/b.mp4")));
    // One outcome is enough: a second attempt after the stop would find the list empty, be
    // confirmed and add an entry to uploaded.
    w.up.outcomes = {Kind::Paused};
    UploadTools tools = w.up.tools();
    const auto inner = tools.aliUploadResume;
    tools.aliUploadResume = [&](const backend::StsCredentials& c, const fileStructure& r) {
        w.rc.store.setPaused(true);
        return inner(c, r);
    };
    const auto msgs = w.run(tools);
    EXPECT_EQ(w.up.uploaded, std::vector<std::string>{"/v/a.mp4"}) << "b.mp4 was never taken";
    // The request of the only attempt. A worker that took the stop for a resume would have asked
    // again.
    EXPECT_EQ(w.up.credential_calls, 1);
    EXPECT_EQ(count(msgs, messages::transferStopped(77, "/v/a.mp4")), 1);
    // A record left for the next run must not be reported as failed or given up.
    for (const auto& m : msgs)
        EXPECT_FALSE(m.ends_with(",传输失败") || m.find("放弃传输") != std::string::npos) << m;
    EXPECT_EQ(msgs.back(), "进程id: 77,上传文件进程释放") << "the worker ends";
    EXPECT_EQ(w.rc.store.size(QueueId::upLoadThreadQueue), 0u);
}

// The credential service is down when the user pauses for longer than the
// outage limit: after the resume the outage goes on where it was, and the
// record is not given up for the time it spent paused.
TEST(UploadWorker, APauseDuringACredentialOutageIsNotCountedAgainstIt) {
    RecordingContext rc;
    rc.store.put_text(QueueId::jobQueue, to_json(prepared("/v/a.mp4", "/v/a.mp4")));
    Uploads up;
    // The first request fails at 0 seconds, the second at 2 seconds and meets the pause, the third
    // fails after the resume and the fourth succeeds.
    up.credential_failures = 3;
    UploadTools tools = up.tools();
    tools.outageLimit = std::chrono::seconds(10);
    auto clock = std::chrono::steady_clock::time_point{};
    tools.now = [&] { return clock; };
    const auto inner = tools.getAliSTS;
    tools.getAliSTS = [&](std::chrono::milliseconds limit) {
        if (up.credential_calls == 1) rc.store.setPaused(true); // its failure meets the pause
        return inner(limit);
    };
    std::optional<std::chrono::steady_clock::time_point> pausedAt;
    // Every wait moves the clock, and the pause lasts until a minute has passed since its first
    // slice ended. That is far beyond the ten second limit, so counting it would give the record
    // up.
    pipeline::WorkerContext ctx{rc.store, 77, [&](long ms) {
                                    clock += std::chrono::milliseconds(ms);
                                    if (!rc.store.paused()) return;
                                    // Set at the first wait inside the pause and never cleared, as
                                    // the script has just one pause.
                                    if (!pausedAt) pausedAt = clock;
                                    if (clock - *pausedAt >= std::chrono::minutes(1))
                                        rc.store.setPaused(false);
                                }};
    std::vector<std::chrono::milliseconds> pauses;
    tools.afterPause = [&](std::chrono::milliseconds span) { pauses.push_back(span); };
    ::testing::internal::CaptureStdout();
    uploadFiles(ctx, tools);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);

    for (const auto& m : msgs)
        EXPECT_EQ(m.find("放弃传输"), std::string::npos) << m;
    EXPECT_EQ(up.uploaded, std::vector<std::string>{"/v/a.mp4"});
    EXPECT_EQ(up.credential_calls, 4);
    using ms = std::chrono::milliseconds;
    ASSERT_EQ(up.credential_limits.size(), 4u);
    // Two seconds of outage had passed before the pause, so 10 - 2 = 8 remain. The third request
    // gets the same limit as the second: neither the minute nor the wait the pause took over is
    // counted.
    EXPECT_EQ(up.credential_limits[2], ms(8000)) << "the outage's rest, as before the pause";
    ASSERT_EQ(pauses.size(), 1u);
    // At least a minute and not exactly one, because the first slice had already passed when the
    // script began to measure.
    EXPECT_GE(pauses[0], std::chrono::minutes(1));
}

} // namespace
} // namespace quevra::pipeline
