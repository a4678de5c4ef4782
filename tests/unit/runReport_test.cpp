/*
 * Replays worker messages into a RunReport and checks what it concludes for each path. A run goes
 * through begin() with the media files and the names that are not media, observe() for each
 * message, stopped() if it was cut short, and finish(), which settles files still without an
 * outcome. The result is read back through counts(), find(), text() and json(), and the tests
 * expect these views to agree.
 */
#include "core/runReport.h"

#include "core/workerMessages.h"
#include "utils/json.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

using namespace messages;

class RunReportTest : public ::testing::Test {
  protected:
    // Five media files start without an outcome and two names count as not media. A test that
    // needs another set of files makes its own RunReport.
    void SetUp() override {
        report.begin({"/m/up.mp4", "/m/known.mov", "/m/stored.mp4", "/m/bad.mp4", "/m/silent.mp3"},
                     {"notes.txt", "sub"});
    }
    RunReport report;
};

// up.mp4 fails once and then succeeds, so a failed try is not final. bad.mp4 is given up at the
// MD5 limit and silent.mp3 is never mentioned, which together make the two failures.
TEST_F(RunReportTest, EveryFileGetsItsOutcomeFromTheMessages) {
    for (const auto& m :
         {transferStarted(1, "/m/up.mp4"), transferFailed(1, "/m/up.mp4"),
          transferSucceeded(1, "/m/up.mp4"), alreadyUploaded(2, "/m/known.mov"),
          storedNotConfirmed(1, "/m/stored.mp4", "确认被拒绝: status -6"),
          checkMd5LimitReached(2, "/m/bad.mp4"), abortFailed(1, "/m/up.mp4", "HTTP 503")})
        report.observe(m);
    report.finish();

    const RunCounts c = report.counts();
    EXPECT_EQ(c.uploaded, 1u);
    EXPECT_EQ(c.already_known, 1u);
    EXPECT_EQ(c.stored_not_confirmed, 1u);
    EXPECT_EQ(c.failed, 2u) << "one given up, one without any outcome";
    EXPECT_EQ(c.not_media, 2u);
    EXPECT_FALSE(report.allSafe());
    EXPECT_EQ(report.find("/m/silent.mp3")->outcome, FileOutcome::Failed);
    EXPECT_EQ(report.find("/m/silent.mp3")->reason, "没有结果");
    // Four messages name this file but one note is kept, and abortFailed arriving after the
    // success leaves the outcome at uploaded.
    EXPECT_EQ(report.find("/m/up.mp4")->notes.size(), 1u);

    const std::string text = report.text();
    for (const char* unsafe : {"/m/stored.mp4 — 已存储未确认: 确认被拒绝: status -6",
                               "/m/bad.mp4 — 失败", "/m/silent.mp3 — 失败: 没有结果"})
        EXPECT_NE(text.find(unsafe), std::string::npos) << unsafe << "\n" << text;
    EXPECT_EQ(text.find("/m/known.mov"), std::string::npos)
        << "only files that did not succeed are listed";

    // The reference taken to the items below points into this value, so it has to live until the
    // end of the test.
    auto json = parse_json(report.json());
    ASSERT_TRUE(json) << report.json();
    EXPECT_EQ(json->find("ok")->boolean(), false);
    EXPECT_EQ(json->find("counts")->find("stored_not_confirmed")->as_int64(), 1);
    const auto& files = json->find("files")->items();
    ASSERT_EQ(files.size(), 5u);
    // Files keep the order given to begin(), which makes index 2 stored.mp4.
    EXPECT_EQ(files[2].string_member("file"), "/m/stored.mp4");
    EXPECT_EQ(files[2].string_member("outcome"), "stored_not_confirmed");
    EXPECT_EQ(files[2].string_member("reason"), "确认被拒绝: status -6");
    EXPECT_EQ(json->find("not_media")->items().size(), 2u);
}

// Uploaded and already known count equally as safe, and the two names that are not media do not
// stand in the way.
TEST_F(RunReportTest, SafeOnlyWhenEveryMediaFileIsUploadedOrKnown) {
    report.observe(transferSucceeded(1, "/m/up.mp4"));
    report.observe(alreadyUploaded(1, "/m/known.mov"));
    report.observe(alreadyUploaded(1, "/m/stored.mp4"));
    report.observe(transferSucceeded(1, "/m/bad.mp4"));
    EXPECT_FALSE(report.allSafe()) << "one file still has no outcome";
    report.observe(transferSucceeded(1, "/m/silent.mp3"));
    report.finish();
    EXPECT_TRUE(report.allSafe());
    EXPECT_EQ(parse_json(report.json())->find("ok")->boolean(), true);

    // A run failure reported after finish() still overrides the outcomes of the files, all of
    // which succeeded here.
    report.runFailed("传输被中断");
    EXPECT_FALSE(report.allSafe()) << "a run that failed is never safe";
}

// When the worker that lists the files is lost, no message names a single file. finish() then
// gives the waiting files that cause as their reason, in place of the general "没有结果".
TEST_F(RunReportTest, RunFailuresAndAScannerThatDied) {
    report.observe(workerLost(5, "createFileList"));
    report.finish();
    EXPECT_EQ(report.find("/m/up.mp4")->reason, "扫描进程异常退出, 文件未加入队列");

    // With no files at all nothing can be counted as failed, so the run error alone has to make
    // the report unsafe.
    RunReport unreadable;
    unreadable.begin({}, {});
    unreadable.observe(folderUnreadable(3, "/m/gone"));
    unreadable.finish();
    EXPECT_FALSE(unreadable.allSafe()) << "no file failed, but the run did";
    EXPECT_EQ(unreadable.runError(), "无法读取目录 /m/gone");
    EXPECT_NE(unreadable.text().find("运行失败: 无法读取目录 /m/gone"), std::string::npos);
    EXPECT_EQ(parse_json(unreadable.json())->string_member("error"), "无法读取目录 /m/gone");
}

// Five files from begin() and one queued later make six: one uploaded, one failed at the MD5
// limit, four not done. A transfer that was stopped belongs to the not done ones, since its upload
// can go on in the next run.
TEST_F(RunReportTest, AStoppedRunListsWhatWasNotDoneAndTheFilesThatJoinedIt) {
    report.observe(transferSucceeded(1, "/m/up.mp4"));
    report.observe(fileQueued(3, "/m/late.mp4")); // landed in the watched folder
    report.observe(transferStopped(1, "/m/bad.mp4"));
    report.observe(checkMd5LimitReached(2, "/m/silent.mp3"));
    report.stopped();
    report.finish();

    const RunCounts c = report.counts();
    EXPECT_EQ(c.uploaded, 1u);
    EXPECT_EQ(c.failed, 1u);
    EXPECT_EQ(c.not_done, 4u) << "known.mov, stored.mp4, bad.mp4 and late.mp4";
    // An unfinished file stays Pending in the report; text and JSON show that same state as not
    // done.
    EXPECT_EQ(report.find("/m/late.mp4")->outcome, FileOutcome::Pending);
    EXPECT_EQ(report.find("/m/bad.mp4")->reason, "传输已停止, 断点已保留");
    EXPECT_FALSE(report.allSafe());
    EXPECT_NE(report.text().find("运行已停止, 未完成: 4"), std::string::npos) << report.text();
    EXPECT_NE(report.text().find("/m/late.mp4 — 未完成: 运行已停止, 下次运行继续"),
              std::string::npos)
        << report.text();

    auto json = parse_json(report.json());
    ASSERT_TRUE(json) << report.json();
    EXPECT_TRUE(json->find("stopped")->boolean());
    EXPECT_EQ(json->find("counts")->find("not_done")->as_int64(), 4);
    // silent.mp3 was last in begin() and failed, so a not_done entry at the end shows that the
    // late file is listed after those known at the start.
    EXPECT_EQ(json->find("files")->items().back().string_member("outcome"), "not_done");
}

// A watched file that changed after it was queued: what became of its earlier
// content is listed as superseded, and the file's outcome is its last
// content's, whichever outcome came first.
TEST(RunReportOfAWatchedRun, AFilesOutcomeIsThatOfItsLastContent) {
    const std::string f = "/m/w.mp4";
    // fileRequeued closes the earlier content: its outcome and reason move to the superseded list
    // and the file waits for a new outcome. In the first case Uploaded moves there and
    // AlreadyKnown takes its place. Content that changed before it had an outcome is kept as
    // Pending, with the change as its reason.
    const struct {
        const char* what;
        std::vector<std::string> messages;
        bool stopped;
        FileOutcome outcome;
        std::vector<std::pair<FileOutcome, std::string>> superseded;
    } cases[] = {
        {"uploaded, then new content already known",
         {transferSucceeded(1, f), fileRequeued(3, f), alreadyUploaded(2, f)},
         false,
         FileOutcome::AlreadyKnown,
         {{FileOutcome::Uploaded, ""}}},
        {"changed while uploaded, then new content failed",
         {transferStarted(1, f), contentSuperseded(1, f), fileRequeued(3, f),
          checkMd5LimitReached(2, f)},
         false,
         FileOutcome::Failed,
         {{FileOutcome::Pending, "文件内容已变化, 旧内容不再上传"}}},
        {"refused, then new content uploaded",
         {storedNotConfirmed(1, f, "确认被拒绝: status -6"), fileRequeued(3, f),
          transferSucceeded(1, f)},
         false,
         FileOutcome::Uploaded,
         {{FileOutcome::StoredNotConfirmed, "确认被拒绝: status -6"}}},
        {"uploaded, new content queued, run stopped",
         {transferSucceeded(1, f), fileRequeued(3, f)},
         true,
         FileOutcome::Pending,
         {{FileOutcome::Uploaded, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunReport report;
        report.begin({f}, {});
        for (const auto& m : c.messages)
            report.observe(m);
        if (c.stopped) report.stopped();
        report.finish();
        const FileReport* r = report.find(f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->outcome, c.outcome);
        // Outcome and reason are copied into pairs so that the whole list, with its order and
        // length, can be compared at once.
        std::vector<std::pair<FileOutcome, std::string>> superseded;
        for (const auto& s : r->superseded)
            superseded.emplace_back(s.outcome, s.reason);
        EXPECT_EQ(superseded, c.superseded);
        // Superseded outcomes must not be counted: in the first case uploaded is 0 and
        // already_known is 1, so the sum stays 1. stored_not_confirmed is left out because no case
        // ends with it.
        EXPECT_EQ(report.counts().uploaded + report.counts().already_known +
                      report.counts().failed + report.counts().not_done,
                  1u)
            << "one path, one outcome";
        auto json = parse_json(report.json());
        ASSERT_TRUE(json);
        const JsonValue& entry = json->find("files")->items().at(0);
        EXPECT_EQ(entry.string_member("outcome"), outcome_name(c.outcome));
        // The size has to match before index 0 is read; each case above has one superseded entry.
        ASSERT_EQ(entry.find("superseded")->items().size(), c.superseded.size());
        EXPECT_EQ(entry.find("superseded")->items()[0].string_member("outcome"),
                  outcome_name(c.superseded[0].first));
        // The text names the earlier content even when the file itself ended well, so success does
        // not hide that a version was replaced.
        EXPECT_NE(report.text().find("已被新内容取代: " + f), std::string::npos) << report.text();
    }
}

} // namespace
} // namespace quevra
