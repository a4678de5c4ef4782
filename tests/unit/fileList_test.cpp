// The list of files of a run: every row's stage from the workers' messages as
// they arrive, the outcome from the report, speed and the time left.
#include "core/fileList.h"
#include "core/workerMessages.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace quevra {
namespace {

using namespace std::chrono_literals;
using Clock = FileList::Clock;
namespace m = messages;

// Most messages carry these full paths, but percent messages carry just the file name, so the list
// has to match "赛道_024.mp4" to A by its last part.
const std::string A = "/素材/赛道_024.mp4";
const std::string B = "/素材/b.mp4";
const std::string C = "/素材/c.mov";

// A list of three waiting files, 40,005,000 bytes in total. Time is passed in as an offset from
// t0, so speeds and estimates come out the same on each run and no test has to sleep.
struct ARun {
    FileList list;
    Clock::time_point t0 = Clock::now();
    ARun() { list.begin({{A, 10'000'000}, {B, 30'000'000}, {C, 5'000}}); }
    // Returns what observe returns: true for a message the list took up, false for one it ignored,
    // such as a step for a file that already has its outcome.
    bool say(const std::string& msg, std::chrono::milliseconds at = 0ms) {
        return list.observe(msg, t0 + at);
    }
    FileStage stage(std::size_t i) const { return list.rows()[i].stage; }
};

// One list goes through the whole script, so each step depends on those before it. Worker 7
// prepares files, workers 9 and 8 send them. A failed transfer puts A back in the upload queue,
// whereas changed content sends it back to Waiting.
TEST(FileList, FollowsEachFileThroughTheWorkers) {
    ARun r;
    EXPECT_EQ(r.stage(0), FileStage::Waiting);
    const struct {
        std::string msg;
        std::size_t row;
        FileStage stage;
    } steps[] = {
        {m::hashing(7, A), 0, FileStage::Hashing},
        {m::md5Checking(7, A), 0, FileStage::Checking},
        {m::autoRotateStarted(7, A), 0, FileStage::Correcting},
        {m::autoRotateDone(7, A), 0, FileStage::WaitingUpload},
        {m::hashing(7, B), 1, FileStage::Hashing},
        {m::md5Checking(7, B), 1, FileStage::Checking},
        // The same worker takes the next file: B went on to the upload queue.
        {m::hashing(7, C), 1, FileStage::WaitingUpload},
        {m::md5Checking(7, C), 2, FileStage::Checking},
        {m::alreadyUploaded(7, C), 2, FileStage::AlreadyKnown},
        {m::preparationReleased(7), 2, FileStage::AlreadyKnown},
        {m::transferStarted(9, A), 0, FileStage::Uploading},
        {m::transferFailed(9, A), 0, FileStage::WaitingUpload},
        {m::transferStarted(9, A), 0, FileStage::Uploading},
        {m::fileChanged(9, A), 0, FileStage::Waiting},
        {m::transferStarted(9, A), 0, FileStage::Uploading},
        {m::transferSucceeded(9, A), 0, FileStage::Confirmed},
        {m::transferStarted(8, B), 1, FileStage::Uploading},
        {m::transferGivenUp(8, B, "网络错误"), 1, FileStage::Failed},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.msg);
        EXPECT_TRUE(r.say(s.msg));
        EXPECT_EQ(r.stage(s.row), s.stage);
    }
    EXPECT_EQ(r.list.rows()[1].reason, "网络错误");
    // A is confirmed and C was already uploaded, so both count as done; B alone is left over.
    EXPECT_EQ(r.list.unsafeFiles(), std::vector<std::string>{B});
    EXPECT_EQ(r.list.summary(r.t0), "完成 2/3, 失败 1");
}

// Two of these messages do contain A's path: md5Computed, which marks no stage of its own, and a
// hashing message whose process id is not a number. Neither may move the row.
TEST(FileList, MessagesAboutOtherFilesOrNoFileChangeNothing) {
    ARun r;
    for (const std::string& msg :
         {m::hashing(7, "/elsewhere/x.mp4"), m::scannerStarted(3), m::fileLength(3), m::complete(),
          m::percent("nobody.mp4", 40), m::md5Computed(7, A, "abc"),
          std::string("hashing,notapid,") + A})
        r.say(msg);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(r.stage(i), FileStage::Waiting);
    // An outcome is final: a late step of the same file does not undo it.
    r.say(m::checkMd5LimitReached(7, A));
    // The false return is checked along with the stage: the late step is ignored, not applied and
    // then overwritten.
    EXPECT_FALSE(r.say(m::md5Checking(7, A)));
    EXPECT_EQ(r.stage(0), FileStage::Failed);
    EXPECT_EQ(r.list.rows()[0].reason, "文件md5校验次数已超出上限");
}

TEST(FileList, ProgressGivesPercentSpeedAndTimeLeft) {
    ARun r;
    r.say(m::transferStarted(9, A), 0ms);
    EXPECT_FALSE(r.list.eta(r.t0 + 1s)) << "no estimate before any byte";
    // 10 MB: 20% after 2 s is 1 MB/s.
    r.say(m::percent("赛道_024.mp4", 20), 2000ms);
    const FileRow& a = r.list.rows()[0];
    EXPECT_EQ(a.percent, 20);
    // 20% of 10,000,000 bytes is 2,000,000, sent in 2 s. The row's text divides by 1024, hence
    // 976.6 kB/s below, while progressText counts in units of 1,000,000 and shows the same speed
    // as 1.00 MB/s.
    EXPECT_NEAR(a.bytesPerSecond, 1'000'000, 1);
    EXPECT_EQ(FileList::percentText(a), "20%");
    EXPECT_EQ(FileList::speedText(a), "976.6 kB/s");
    // The speed is known by now, but the time left is still withheld; it appears with the report
    // at 4 s.
    EXPECT_FALSE(r.list.eta(r.t0 + 2s)) << "too early to say";

    // 4 MB of 40 MB (B waits, C is small) after 4 s: 36 MB left at 1 MB/s.
    r.say(m::percent("赛道_024.mp4", 40), 4000ms);
    const auto left = r.list.eta(r.t0 + 4s);
    ASSERT_TRUE(left);
    EXPECT_NEAR(static_cast<double>(left->count()), 36.0, 1.0);
    EXPECT_EQ(r.list.summary(r.t0 + 4s), "完成 0/3, 预计剩余 " + FileList::durationText(*left));

    // Files that need no transfer leave the estimate.
    r.say(m::alreadyUploaded(7, B));
    // With B's 30 MB gone, 6,005,000 bytes remain at 1 MB/s.
    EXPECT_NEAR(static_cast<double>(r.list.eta(r.t0 + 4s)->count()), 6.0, 1.0);
    EXPECT_EQ(FileList::durationText(std::chrono::seconds(59)), "59秒");
    EXPECT_EQ(FileList::durationText(std::chrono::seconds(130)), "2分10秒");
    // From one hour on the seconds are dropped.
    EXPECT_EQ(FileList::durationText(std::chrono::seconds(7260)), "2小时1分");

    // The window's language: every word of the summary is translated.
    const std::map<std::string, std::string> english = {
        {"完成 ", "Done "}, {", 失败 ", ", failed "}, {", 预计剩余 ", ", time left "},
        {"小时", " h "},    {"分", " min "},          {"秒", " s"}};
    // at() throws for a word that is not in the table, so a new or changed piece of text fails the
    // test instead of slipping through untranslated. The blanks belong to the keys.
    const FileList::Translate tr = [&](const char* w) { return english.at(w); };
    r.say(m::transferGivenUp(7, C, "x"));
    EXPECT_EQ(r.list.summary(r.t0 + 4s, tr),
              "Done 1/3, failed 1, time left " +
                  FileList::durationText(*r.list.eta(r.t0 + 4s), tr));
    EXPECT_EQ(FileList::durationText(std::chrono::seconds(130), tr), "2 min 10 s");
    // The table gives " min " with a blank at its end, needed before seconds; when minutes come
    // last, that blank must not remain in the text.
    EXPECT_EQ(FileList::durationText(std::chrono::seconds(7260), tr), "2 h 1 min");
}

TEST(FileList, APausedTransferKeepsItsPercentageWithNoSpeed) {
    ARun r;
    r.say(m::transferStarted(9, A), 0ms);
    r.say(m::percent("赛道_024.mp4", 20), 2000ms);
    ASSERT_GT(r.list.rows()[0].bytesPerSecond, 0);
    EXPECT_TRUE(r.say(m::transferPaused(9, A), 2500ms));
    // Refers to the live row, which is read again below after further messages. This holds as long
    // as those messages add no row.
    const FileRow& a = r.list.rows()[0];
    EXPECT_EQ(a.stage, FileStage::Uploading);
    EXPECT_EQ(a.percent, 20);
    EXPECT_EQ(a.bytesPerSecond, 0) << "nothing goes out while paused";
    EXPECT_TRUE(FileList::kept(FileFilter::InFlight, a.stage));
    // Resumed a minute later: the speed is that of the bytes since, not
    // spread over the pause.
    r.say(m::percent("赛道_024.mp4", 20), 62000ms);
    // The report at 62 s is the new starting point: 1,000,000 bytes in the 1 s after it. Measured
    // from the report at 2 s, the same bytes would give about 16 kB/s.
    r.say(m::percent("赛道_024.mp4", 30), 63000ms);
    EXPECT_NEAR(a.bytesPerSecond, 1'000'000, 1);
}

TEST(FileList, TheWholeRunsProgressInBytesAndFiles) {
    ARun r;
    FileList::Progress p = r.list.progress(r.t0);
    EXPECT_EQ(p.bytesToSend, 40'005'000u);
    EXPECT_EQ(p.bytesDone, 0u);
    EXPECT_EQ(p.files, 3u);
    EXPECT_EQ(p.perMille(), 0);
    // Speed and time left are omitted while nothing has been sent.
    EXPECT_EQ(FileList::progressText(p), "0.0 MB / 40.0 MB, 文件 0/3");

    // A at 1 MB/s for 4 s; B needs no transfer.
    r.say(m::transferStarted(9, A), 0ms);
    r.say(m::percent("赛道_024.mp4", 40), 4000ms);
    r.say(m::alreadyUploaded(7, B));
    p = r.list.progress(r.t0 + 4s);
    // B leaves the total but adds nothing to bytesDone: it counts as a finished file, not as bytes
    // sent.
    EXPECT_EQ(p.bytesToSend, 10'005'000u);
    EXPECT_EQ(p.bytesDone, 4'000'000u);
    EXPECT_EQ(p.filesDone, 1u);
    // 4,000,000 of 10,005,000 bytes is 399.8 per mille, rounded down. The 6,005,000 bytes left
    // take 6.005 s, shown as 6.
    EXPECT_EQ(p.perMille(), 399);
    EXPECT_NEAR(p.bytesPerSecond, 1'000'000, 1);
    ASSERT_TRUE(p.left);
    EXPECT_EQ(p.left->count(), 6);
    EXPECT_EQ(FileList::progressText(p), "4.0 MB / 10.0 MB, 文件 1/3, 1.00 MB/s, 预计剩余 6秒");

    // Every file failed: nothing is left to send, and the files say it is over.
    ARun failed;
    for (const std::string& f : {A, B, C})
        failed.say(m::transferGivenUp(9, f, "x"));
    p = failed.list.progress(failed.t0);
    EXPECT_EQ(p.bytesToSend, 0u);
    // With no bytes to send there is no ratio to form, so the finished files decide and the bar is
    // full.
    EXPECT_EQ(p.perMille(), 1000);
    EXPECT_EQ(FileList::progressText(p), "0.0 MB / 0.0 MB, 文件 3/3");

    // A retry counts its own files only.
    failed.list.retry({{C, 5'000}});
    p = failed.list.progress(failed.t0);
    EXPECT_EQ(p.files, 1u);
    EXPECT_EQ(p.filesDone, 0u);
    EXPECT_EQ(p.bytesToSend, 5'000u);
}

// The report is fed separately from the list and closed with finish before the list takes it. It
// knows nothing about C, and that is what turns C from Waiting into Failed.
TEST(FileList, TheReportDecidesEveryRowAtTheEnd) {
    ARun r;
    r.say(m::transferStarted(9, A));
    r.say(m::transferSucceeded(9, A));
    r.say(m::storedNotConfirmed(9, B, "回调被拒绝"));
    RunReport report;
    report.begin({A, B, C}, {});
    for (const std::string& msg :
         {m::transferSucceeded(9, A), m::storedNotConfirmed(9, B, "回调被拒绝")})
        report.observe(msg);
    report.finish();
    r.list.finish(report);
    EXPECT_EQ(r.stage(0), FileStage::Confirmed);
    EXPECT_EQ(r.stage(1), FileStage::StoredNotConfirmed);
    EXPECT_EQ(r.list.rows()[1].reason, "回调被拒绝");
    EXPECT_EQ(r.stage(2), FileStage::Failed) << "no outcome at all is a failure";
    EXPECT_EQ(r.list.rows()[2].reason, "没有结果");
    EXPECT_EQ(r.list.unsafeFiles(), (std::vector<std::string>{B, C}));
    // A file that is stored but not confirmed counts as failed, just like one with no outcome.
    EXPECT_EQ(r.list.summary(r.t0), "完成 1/3, 失败 2");
}

// finished() counts each file that has an outcome, good or bad, while the first number of the
// summary leaves out failures. In the first case these are 3 and 0. The failure part disappears
// when there are none.
TEST(FileList, DoneCountsTheFilesThatEndedSafeNotEveryFileThatEnded) {
    const struct {
        std::vector<std::string> outcomes; // for A, B, C
        const char* summary;
    } cases[] = {
        {{m::transferGivenUp(9, A, "x"), m::transferGivenUp(9, B, "x"),
          m::checkMd5LimitReached(7, C)},
         "完成 0/3, 失败 3"},
        {{m::storedNotConfirmed(9, A, "x"), m::alreadyUploaded(7, B), m::transferSucceeded(9, C)},
         "完成 2/3, 失败 1"},
        {{m::transferSucceeded(9, A)}, "完成 1/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        ARun r;
        for (const std::string& msg : c.outcomes)
            r.say(msg);
        EXPECT_EQ(r.list.summary(r.t0), c.summary);
        EXPECT_EQ(r.list.finished(), c.outcomes.size());
    }
}

TEST(FileList, FilesQueuedByAWatchedRunGetTheirRows) {
    const std::string folder = ::testing::TempDir() + "filelist-watch";
    std::filesystem::create_directories(folder);
    // The file has to exist on disk: the queue message carries a process id and a path but no
    // size, so the list looks the size up itself.
    const std::string late = folder + "/新到_01.mp4";
    {
        // The stream is a temporary that closes at the end of the statement, so all 1234 bytes are
        // in the file before the message is observed.
        std::ofstream(quevra::platform::path_from_utf8(late), std::ios::binary)
            << std::string(1234, 'x');
    }
    ARun r;
    // A path the list does not know normally changes nothing; fileQueued is what adds a row, and
    // the total in the summary grows from 3 to 4.
    EXPECT_TRUE(r.say(m::fileQueued(3, late)));
    ASSERT_EQ(r.list.rows().size(), 4u);
    EXPECT_EQ(r.list.rows()[3].file, late);
    EXPECT_EQ(r.list.rows()[3].size, 1234u);
    EXPECT_EQ(r.stage(3), FileStage::Waiting);
    for (const std::string& msg : {m::hashing(7, late), m::transferStarted(9, late)})
        r.say(msg);
    EXPECT_EQ(r.stage(3), FileStage::Uploading);
    r.say(m::transferSucceeded(9, late));
    EXPECT_EQ(r.stage(3), FileStage::Confirmed);
    EXPECT_EQ(r.list.summary(r.t0), "完成 1/4");

    // Its new content: the same row starts over with the new size.
    {
        std::ofstream(quevra::platform::path_from_utf8(late), std::ios::binary)
            << std::string(99, 'y');
    }
    // This reopens a row that was already Confirmed, which an ordinary step such as md5Checking
    // cannot do.
    r.say(m::fileRequeued(3, late));
    ASSERT_EQ(r.list.rows().size(), 4u);
    EXPECT_EQ(r.stage(3), FileStage::Waiting);
    EXPECT_EQ(r.list.rows()[3].size, 99u);
    std::filesystem::remove_all(folder);
}

TEST(FileList, ARetryKeepsTheRowsOfTheFilesThatEndedSafe) {
    ARun r;
    r.say(m::transferSucceeded(9, A));
    r.say(m::alreadyUploaded(7, B));
    r.say(m::storedNotConfirmed(9, C, "回调被拒绝"));
    ASSERT_EQ(r.list.unsafeFiles(), std::vector<std::string>{C});
    // Only the file to send again is passed. Its row keeps its place and loses its old reason, so
    // the summary shows no failure until a new outcome arrives.
    r.list.retry({{C, 5'000}});
    ASSERT_EQ(r.list.rows().size(), 3u);
    EXPECT_EQ(r.stage(0), FileStage::Confirmed);
    EXPECT_EQ(r.stage(1), FileStage::AlreadyKnown);
    EXPECT_EQ(r.stage(2), FileStage::Waiting);
    EXPECT_TRUE(r.list.rows()[2].reason.empty());
    EXPECT_EQ(r.list.summary(r.t0), "完成 2/3");

    // The retry's report names its file only; the others keep their outcome.
    RunReport report;
    report.begin({C}, {});
    report.observe(m::transferSucceeded(9, C));
    report.finish();
    // Rows that the report does not name are left alone, unlike C in the earlier test, which was
    // named in begin and had no outcome.
    r.list.finish(report);
    EXPECT_EQ(r.stage(0), FileStage::Confirmed);
    EXPECT_EQ(r.stage(1), FileStage::AlreadyKnown);
    EXPECT_EQ(r.stage(2), FileStage::Confirmed);
    EXPECT_TRUE(r.list.unsafeFiles().empty());
    EXPECT_EQ(r.list.summary(r.t0), "完成 3/3");
}

TEST(FileList, FiltersAndOrdersTheRowsShown) {
    // A ("赛道_024.mp4", 10 MB) uploading at 40%, B ("b.mp4") failed, C
    // ("c.mov") still waiting, D ("a.mp4") hashing.
    const std::string D = "/素材/a.mp4";
    ARun r;
    // A second begin replaces the three rows made by the constructor, so the indices below run
    // from 0 to 3 in this order.
    r.list.begin({{A, 10'000'000}, {B, 30'000'000}, {C, 5'000}, {D, 1'000}});
    r.say(m::transferStarted(9, A));
    r.say(m::percent("赛道_024.mp4", 40), 1000ms);
    r.say(m::transferGivenUp(8, B, "网络错误"));
    r.say(m::hashing(7, D));
    using V = std::vector<std::size_t>;
    // Names compare without their folder: a, b, c, then 赛道. Stages sort by how far a file has
    // come: Waiting, Hashing, Uploading, Failed. InFlight leaves out C, which still waits. For
    // descending Progress, A leads with 40% and the others tie at 1, 2, 3; reversing an ascending
    // result would give 3, 2, 1 instead.
    const struct {
        FileFilter filter;
        std::optional<FileColumn> by;
        bool ascending;
        V rows;
    } cases[] = {
        {FileFilter::All, std::nullopt, true, V{0, 1, 2, 3}},
        {FileFilter::InFlight, std::nullopt, true, V{0, 3}},
        {FileFilter::Unsafe, std::nullopt, true, V{1}},
        {FileFilter::All, FileColumn::Name, true, V{3, 1, 2, 0}},
        {FileFilter::All, FileColumn::Name, false, V{0, 2, 1, 3}},
        {FileFilter::All, FileColumn::Stage, true, V{2, 3, 0, 1}},
        // Ties keep the order of the rows, either way.
        {FileFilter::All, FileColumn::Progress, false, V{0, 1, 2, 3}},
        {FileFilter::All, FileColumn::Reason, false, V{1, 0, 2, 3}},
        {FileFilter::InFlight, FileColumn::Speed, false, V{0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rows));
        EXPECT_EQ(r.list.shown(c.filter, c.by, c.ascending), c.rows);
    }
    r.say(m::transferSucceeded(9, A));
    EXPECT_EQ(r.list.shown(FileFilter::InFlight, std::nullopt, true), V{3})
        << "a file that ended is no longer in flight";
}

TEST(FileList, AWatchedRunSaysWhatItWatches) {
    EXPECT_EQ(FileList::watchingText("/素材", 3), "正在监控: /素材, 已上传 3");
    // Answers any word other than the first with ", up ", which is enough because the text has two
    // translated pieces.
    const auto tr = [](const char* w) {
        return std::string(w) == "正在监控: " ? std::string("Watching: ") : std::string(", up ");
    };
    // The folder is shown as given, backslash included, and a count of 0 is written out, not left
    // off.
    EXPECT_EQ(FileList::watchingText("D:\\clips", 0, tr), "Watching: D:\\clips, up 0");
}

} // namespace
} // namespace quevra
