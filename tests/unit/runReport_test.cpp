#include "core/runReport.h"

#include "core/workerMessages.h"
#include "utils/json.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

using namespace messages;

class RunReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        report.begin({"/m/up.mp4", "/m/known.mov", "/m/stored.mp4", "/m/bad.mp4", "/m/silent.mp3"},
                     {"notes.txt", "sub"});
    }
    RunReport report;
};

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
    EXPECT_EQ(report.find("/m/up.mp4")->notes.size(), 1u);

    const std::string text = report.text();
    for (const char* unsafe : {"/m/stored.mp4 — 已存储未确认: 确认被拒绝: status -6",
                               "/m/bad.mp4 — 失败", "/m/silent.mp3 — 失败: 没有结果"})
        EXPECT_NE(text.find(unsafe), std::string::npos) << unsafe << "\n" << text;
    EXPECT_EQ(text.find("/m/known.mov"), std::string::npos)
        << "only files that did not succeed are listed";

    auto json = parse_json(report.json());
    ASSERT_TRUE(json) << report.json();
    EXPECT_EQ(json->find("ok")->boolean(), false);
    EXPECT_EQ(json->find("counts")->find("stored_not_confirmed")->as_int64(), 1);
    const auto& files = json->find("files")->items();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[2].string_member("file"), "/m/stored.mp4");
    EXPECT_EQ(files[2].string_member("outcome"), "stored_not_confirmed");
    EXPECT_EQ(files[2].string_member("reason"), "确认被拒绝: status -6");
    EXPECT_EQ(json->find("not_media")->items().size(), 2u);
}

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

    report.runFailed("传输被中断");
    EXPECT_FALSE(report.allSafe()) << "a run that failed is never safe";
}

TEST_F(RunReportTest, RunFailuresAndAScannerThatDied) {
    report.observe(workerLost(5, "createFileList"));
    report.finish();
    EXPECT_EQ(report.find("/m/up.mp4")->reason, "扫描进程异常退出, 文件未加入队列");

    RunReport unreadable;
    unreadable.begin({}, {});
    unreadable.observe(folderUnreadable(3, "/m/gone"));
    unreadable.finish();
    EXPECT_FALSE(unreadable.allSafe()) << "no file failed, but the run did";
    EXPECT_EQ(unreadable.runError(), "无法读取目录 /m/gone");
    EXPECT_NE(unreadable.text().find("运行失败: 无法读取目录 /m/gone"), std::string::npos);
    EXPECT_EQ(parse_json(unreadable.json())->string_member("error"), "无法读取目录 /m/gone");
}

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
    EXPECT_EQ(json->find("files")->items().back().string_member("outcome"), "not_done");
}

} // namespace
} // namespace quevra
