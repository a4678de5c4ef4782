// The notice at the end of a run: its title says how the run ended, its text
// the counts that matter, in the window's language.
#include "core/runNotice.h"

#include "core/workerMessages.h"

#include <gtest/gtest.h>

#include <map>

namespace quevra {
namespace {

using namespace messages;

// Builds a finished report over three fixed paths by replaying worker messages into it. A path
// that no message settles ends as failed, or as not done when stop is set, which is why stopped()
// comes before finish().
RunReport finished(const std::vector<std::string>& said, bool stop = false) {
    RunReport report;
    report.begin({"/m/a.mp4", "/m/b.mp4", "/m/c.mp4"}, {});
    for (const auto& m : said)
        report.observe(m);
    if (stop) report.stopped();
    report.finish();
    return report;
}

TEST(RunNotice, TitleAndCountsFollowHowTheRunEnded) {
    const struct {
        const char* what;
        RunReport report;
        RunNotice notice;
    } cases[] = {
        {"all safe",
         finished({transferSucceeded(1, "/m/a.mp4"), transferSucceeded(1, "/m/b.mp4"),
                   alreadyUploaded(2, "/m/c.mp4")}),
         {"传输完成", "上传并确认 2, 后台已有 1", false}},
        {"one stored, one without outcome",
         finished(
             {transferSucceeded(1, "/m/a.mp4"), storedNotConfirmed(1, "/m/b.mp4", "确认被拒绝")}),
         {"传输结束, 有文件未成功", "上传并确认 1, 已存储未确认 1, 失败 1", true}},
        {"stopped",
         finished({transferSucceeded(1, "/m/a.mp4")}, true),
         {"传输已停止", "上传并确认 1, 未完成 2", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunNotice n = run_notice(c.report);
        EXPECT_EQ(n.title, c.notice.title);
        EXPECT_EQ(n.text, c.notice.text);
        EXPECT_EQ(n.problem, c.notice.problem);
    }
}

// The reason given to runFailed() becomes the whole text, in place of any counts.
TEST(RunNotice, AFailedRunSaysWhyAndEveryWordIsTranslated) {
    RunReport failed;
    failed.begin({"/m/a.mp4"}, {});
    failed.runFailed("扫描进程无法启动");
    const RunNotice n = run_notice(failed);
    EXPECT_EQ(n.title, "传输失败");
    EXPECT_EQ(n.text, "扫描进程无法启动");
    EXPECT_TRUE(n.problem);

    // The keys are whole pieces with their separator and trailing space, so a translation also
    // decides the punctuation between counts.
    const std::map<std::string, std::string> en = {
        {"传输结束, 有文件未成功", "Upload ended, some files did not succeed"},
        {"上传并确认 ", "Uploaded "},
        {", 失败 ", ", failed "}};
    // A piece missing from the map turns into "?", so a changed wording in run_notice shows up in
    // the compared text instead of passing unnoticed.
    const auto tr = [&](const char* w) {
        const auto it = en.find(w);
        return it == en.end() ? std::string("?") : it->second;
    };
    const RunNotice english = run_notice(
        finished({transferSucceeded(1, "/m/a.mp4"), transferGivenUp(1, "/m/b.mp4", "网络错误"),
                  transferGivenUp(1, "/m/c.mp4", "网络错误")}),
        tr);
    EXPECT_EQ(english.title, "Upload ended, some files did not succeed");
    EXPECT_EQ(english.text, "Uploaded 1, failed 2");
}

} // namespace
} // namespace quevra
