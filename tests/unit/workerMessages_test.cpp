/*
 * Pins the wording of the worker messages and how they are read back. Builder functions such as
 * transferSucceeded make a plain string; classify turns it into a kind with a status text or file
 * count, and fileEvent extracts an outcome, a file and a reason where the message carries them.
 * The two readers can judge one message differently: a log line for classify may be a failure for
 * fileEvent. Paths stand unescaped in the text, so many cases use paths that contain the markers
 * themselves.
 */
#include "core/workerMessages.h"

#include <gtest/gtest.h>

#include <optional>

namespace quevra::messages {
namespace {

const std::string kF = "D:\\片\\a.mp4";

// The wording is compared byte for byte, including the spelling in filesNotFound and the uneven
// spacing around the process id: md5Computed begins with "进程id: 5, " and md5Checking with "进程id 5
// ,". Tidying up a builder makes its row fail, and classify and fileEvent read these same strings.
TEST(WorkerMessages, ExactTexts) {
    const struct {
        std::string got, want;
    } rows[] = {
        {scannerStarted(42), "进程id: 42,扫描文件列表进程启动"},
        {filesNotFound(), "fiie not found"},
        {fileLength(7), "file length7"},
        {scannerReleased(42), "进程id: 42,扫描文件列表进程结束, 释放"},
        {preparationStarted(5), "进程id: 5,调整视频进程启动"},
        {md5Computed(5, kF, "abc"), "进程id: 5, 计算md5 " + kF + ",abc"},
        {md5Checking(5, kF), "进程id 5 ,文件," + kF + ",md5校验"},
        {alreadyUploaded(5, kF), "进程id 5 ,文件," + kF + ",已上传"},
        {checkMd5Error(5, kF), "进程id 5,文件," + kF + ",check md5错误"},
        {checkMd5CallError(5, kF), "进程id 5,文件," + kF + ",check md5错误调用"},
        {checkMd5RequestFailed(5, kF), "进程id 5 ,文件," + kF + ",调用md5校验错误"},
        {checkMd5LimitReached(5, kF), "进程id 5 ,文件," + kF + ",文件md5校验次数已超出上限"},
        {autoRotateStarted(5, kF), "进程id: 5, 开始视频自动校正" + kF},
        {autoRotateFailed(5, kF), "进程id: 5, 视频自动校正" + kF + "失败"},
        {autoRotateDone(5, kF), "进程id: 5, 视频自动校正" + kF + " 完成"},
        {preparationReleased(5), "进程id: 5,调整视频进程释放"},
        {mixOperationQuit(), "mixOperation quit"},
        {uploadStarted(9), "进程id: 9,上传文件进程启动"},
        {credentialsRequested(9), "进程id 9, 获取授权..."},
        {credentialsReceived(9), "进程id 9, 获取授权...成功"},
        {credentialsFailed(9), "进程id 9, 获取授权...失败"},
        {transferStarted(9, kF), "进程id 9,文件," + kF + ",开始传输"},
        {transferSucceeded(9, kF), "进程id 9,文件," + kF + ",传输成功"},
        {transferFailed(9, kF), "进程id 9,文件," + kF + ",传输失败"},
        {transferLimitReached(9, kF), "进程id 9,文件," + kF + ",传输失败次数超出上限"},
        {complete(), "complete"},
        {uploadReleased(9), "进程id: 9,上传文件进程释放"},
        {workerNotStarted(9, "mixOperation", "fork"), "进程id: 9,无法启动mixOperation进程: fork"},
        {workerCannotWork(9, "uploadFiles", "no host"),
         "进程id: 9,uploadFiles进程无法工作: no host"},
        {scannerNotStarted("fork"), "无法启动扫描文件列表进程: fork"},
        {percent("a.mp4", 37), "percent,a.mp4 (37%)"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.got, r.want);
}

TEST(WorkerMessages, ClassifiesEveryKind) {
    EXPECT_EQ(classify(mixOperationQuit()).kind, Kind::MixOperationQuit);
    EXPECT_EQ(classify(complete()).kind, Kind::RunEnd);
    EXPECT_EQ(classify(filesNotFound()).kind, Kind::RunEnd);
    const auto p = classify(percent("a.mp4", 5));
    EXPECT_EQ(p.kind, Kind::Percent);
    // The status text is what follows the "percent," prefix, so name and figure stay together.
    EXPECT_EQ(p.status_text, "a.mp4 (5%)");
    EXPECT_EQ(classify(transferSucceeded(1, kF)).kind, Kind::FileDone);
    EXPECT_EQ(classify(alreadyUploaded(1, kF)).kind, Kind::FileDone);
    // The count comes from the digits joined directly to the prefix: "file length7" gives 7.
    const auto n = classify(fileLength(7));
    EXPECT_EQ(n.kind, Kind::FileCount);
    EXPECT_EQ(n.file_count, 7);
    EXPECT_EQ(classify(fileLength(0)).file_count, 0);
    EXPECT_EQ(classify(transferFailed(1, kF)).kind, Kind::Log);
    // Running out of attempts does not count as FileDone; fileEvent reports it as Failed instead.
    EXPECT_EQ(classify(transferLimitReached(1, kF)).kind, Kind::Log);
    EXPECT_EQ(classify(checkMd5LimitReached(1, kF)).kind, Kind::Log);
    EXPECT_EQ(classify(uploadReleased(1)).kind, Kind::Log);
}

// The path is free text inside the message, so merely searching for a marker would give wrong
// kinds. With "/x/,已上传" md5Checking builds "进程id 3 ,文件,/x/,已上传,md5校验", which contains the marker
// of alreadyUploaded but ends differently and has to stay Log.
TEST(WorkerMessages, AFilePathNeverChangesAMessagesKind) {
    // Paths holding every literal the window looks for.
    const std::string hostile[] = {
        "/x/mixOperation quit/complete.mp4",
        "/x/fiie not found.mov",
        "/x/percent,a (5%).mp4",
        "/x/,传输成功/a.mp4",
        "/x/已上传.mp4",
        "/x/,已上传",
        "/x/file length7.mts",
        "complete",
        "mixOperation quit",
    };
    for (const auto& f : hostile) {
        SCOPED_TRACE(f);
        EXPECT_EQ(classify(md5Computed(3, f, "abc")).kind, Kind::Log);
        EXPECT_EQ(classify(md5Checking(3, f)).kind, Kind::Log);
        EXPECT_EQ(classify(transferStarted(3, f)).kind, Kind::Log);
        EXPECT_EQ(classify(transferFailed(3, f)).kind, Kind::Log);
        EXPECT_EQ(classify(checkMd5RequestFailed(3, f)).kind, Kind::Log);
        EXPECT_EQ(classify(autoRotateFailed(3, f)).kind, Kind::Log);
        EXPECT_EQ(classify(autoRotateDone(3, f)).kind, Kind::Log);
        // The same paths must not hide a real outcome either, even when they already hold its
        // marker.
        EXPECT_EQ(classify(transferSucceeded(3, f)).kind, Kind::FileDone);
        EXPECT_EQ(classify(alreadyUploaded(3, f)).kind, Kind::FileDone);
    }
    // The scanner's auto-rotate start message ends with the path itself.
    EXPECT_EQ(classify(autoRotateStarted(3, "/x/a,已上传")).kind, Kind::Log);
    // Here the whole message ends with a success marker, so the ending alone cannot decide; the
    // start of the text has to count as well.
    EXPECT_EQ(classify(autoRotateStarted(3, "/x/a,传输成功")).kind, Kind::Log);
}

TEST(WorkerMessages, LooksAlikeButMalformedStayLogLines) {
    // Each string breaks one part of a real message's form: a missing, non-numeric or negative
    // count, a missing "quit", an extra letter after "complete", nothing after "percent,", a
    // process id that is not a number, or a marker standing alone.
    for (const char* s : {"file length", "file lengthx", "file length-1", "mixOperation",
                          "completed", "percent,", "进程id x,文件,a,传输成功", "传输成功"})
        EXPECT_EQ(classify(s).kind, Kind::Log) << s;
}

} // namespace
} // namespace quevra::messages

namespace quevra::messages {
namespace {

TEST(WorkerMessages, OutcomesNameTheirFileAndReasonWhateverThePath) {
    using K = FileEvent::Kind;
    // Paths holding the very markers the outcomes end with.
    for (const std::string f :
         {"/m/a.mp4", "/m/x,已存储未确认(y).mp4", "/m/,传输成功,已上传", "/m/放弃传输(1).mov"}) {
        SCOPED_TRACE(f);
        // The table is rebuilt for each path because the messages embed it. Brackets inside the
        // reason given to storedNotConfirmed become spaces, so "odd (reason)" reads back with two
        // spaces in the middle and one at the end; the brackets left are those that enclose the
        // reason, or belong to the path. For autoRotateGivenUp the reason joins the words on both
        // sides of the path, 视频自动校正 and 失败3次.
        const struct {
            std::string msg;
            K kind;
            std::string reason;
        } cases[] = {
            {transferSucceeded(9, f), K::Uploaded, ""},
            {alreadyUploaded(9, f), K::AlreadyKnown, ""},
            {storedNotConfirmed(9, f, "确认被拒绝: status -6"), K::StoredNotConfirmed,
             "确认被拒绝: status -6"},
            {storedNotConfirmed(9, f, "odd (reason)"), K::StoredNotConfirmed, "odd  reason "},
            {transferGivenUp(9, f, "获取授权失败超过1800秒"), K::Failed, "获取授权失败超过1800秒"},
            {transferLimitReached(9, f), K::Failed, "传输失败次数超出上限"},
            {checkMd5LimitReached(9, f), K::Failed, "文件md5校验次数已超出上限"},
            {fileUnreadable(9, f), K::Failed, "文件无法读取, 已跳过"},
            {recheckLimitReached(9, f), K::Failed, "文件重新校验次数已超出上限"},
            {credentialKeyProblem(9, f), K::Failed, "无法获取授权(用户id与活动id过短), 放弃传输"},
            {autoRotateNoFrame(9, f), K::Failed, "视频自动校正无法截取画面"},
            {autoRotateGivenUp(9, f, 3), K::Failed, "视频自动校正失败3次"},
            {abortFailed(9, f, "HTTP 503"), K::Note, "未完成的分片上传无法取消: HTTP 503"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.msg);
            const auto e = fileEvent(c.msg);
            // The dereferences below need a value. A failed ASSERT leaves the whole test, so later
            // cases and paths are not tried.
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind, c.kind);
            EXPECT_EQ(e->file, f);
            EXPECT_EQ(e->reason, c.reason);
        }
        // Steps on the way say nothing final.
        for (const auto& m : {transferStarted(9, f), transferFailed(9, f), fileChanged(9, f),
                              storedObjectFound(9, f), md5Checking(9, f), checkMd5Error(9, f)})
            EXPECT_FALSE(fileEvent(m)) << m;
    }
}

TEST(WorkerMessages, RunEventsAndTheTextsTheyKeep) {
    EXPECT_EQ(folderUnreadable(4, "/m/gone"), "进程id: 4,无法读取目录 /m/gone");
    EXPECT_EQ(workerLost(4, "createFileList"), "进程id: 4,createFileList进程异常退出");
    EXPECT_EQ(fileUnreadable(4, "/a"), "进程id 4 ,文件,/a,文件无法读取, 已跳过");
    // The text goes on after a full-width comma, but the reason that fileEvent returns stops
    // before it.
    EXPECT_EQ(autoRotateGivenUp(4, "/a", 3), "进程id: 4, 视频自动校正/a失败3次，已放弃该文件");
    EXPECT_EQ(autoRotateNoFrame(4, "/a"), "进程id: 4, 视频自动校正/a无法截取画面，已放弃该文件");

    const auto unreadable = fileEvent(folderUnreadable(4, "/m/gone"));
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->kind, FileEvent::Kind::FolderUnreadable);
    EXPECT_EQ(unreadable->file, "/m/gone");
    // The worker name decides: createFileList gives an event, uploadFiles gives none.
    const auto lost = fileEvent(workerLost(4, "createFileList"));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->kind, FileEvent::Kind::ScannerLost);
    EXPECT_FALSE(fileEvent(workerLost(4, "uploadFiles"))) << "its record is taken care of";
    // A process id that is not a number and a bracket that is never closed give no event. Neither
    // does "complete", which classify takes as the end of the run but which names no file.
    for (const char* s : {"进程id x,文件,a,传输成功", "进程id 1,文件,a,已存储未确认(", "complete"})
        EXPECT_FALSE(fileEvent(s)) << s;
}

// Every text the catalogue builds, read back: what the window does with it
// and what the run report learns from it. A new message belongs here.
TEST(WorkerMessages, EveryMessageTheCatalogueBuildsReadsBackAsItsKind) {
    using E = FileEvent::Kind;
    const std::optional<E> none;
    // One path combines a non-ASCII character, the uploaded marker with its comma and a
    // percentage, so the rows that embed it also check that it is not mistaken for part of the
    // message.
    const std::string f = "/m/片,已上传 (5%).mp4";
    // kind is the expected result of classify, event that of fileEvent, and they need not match:
    // checkMd5LimitReached is Log with Failed, while percent has its own kind and no event. The
    // rows for workerNotStarted and workerCannotWork end their error text with a success marker
    // and must still read as plain log lines.
    const struct {
        std::string msg;
        Kind kind;
        std::optional<E> event;
    } rows[] = {
        {scannerStarted(3), Kind::Log, none},
        {filesNotFound(), Kind::RunEnd, none},
        {fileLength(12), Kind::FileCount, none},
        {scannerReleased(3), Kind::Log, none},
        {preparationStarted(3), Kind::Log, none},
        {md5Computed(3, f, "abc"), Kind::Log, none},
        {md5Checking(3, f), Kind::Log, none},
        {alreadyUploaded(3, f), Kind::FileDone, E::AlreadyKnown},
        {checkMd5Error(3, f), Kind::Log, none},
        {checkMd5CallError(3, f), Kind::Log, none},
        {checkMd5RequestFailed(3, f), Kind::Log, none},
        {checkMd5LimitReached(3, f), Kind::Log, E::Failed},
        {autoRotateStarted(3, f), Kind::Log, none},
        {autoRotateFailed(3, f), Kind::Log, none},
        {autoRotateDone(3, f), Kind::Log, none},
        {preparationReleased(3), Kind::Log, none},
        {mixOperationQuit(), Kind::MixOperationQuit, none},
        {uploadStarted(3), Kind::Log, none},
        {credentialsRequested(3), Kind::Log, none},
        {credentialsReceived(3), Kind::Log, none},
        {credentialsFailed(3), Kind::Log, none},
        {transferStarted(3, f), Kind::Log, none},
        {transferSucceeded(3, f), Kind::FileDone, E::Uploaded},
        {transferFailed(3, f), Kind::Log, none},
        {transferLimitReached(3, f), Kind::Log, E::Failed},
        {complete(), Kind::RunEnd, none},
        {uploadReleased(3), Kind::Log, none},
        {folderUnreadable(3, f), Kind::Log, E::FolderUnreadable},
        {workerLost(3, "createFileList"), Kind::Log, E::ScannerLost},
        {workerLost(3, "mixOperation"), Kind::Log, none},
        {fileUnreadable(3, f), Kind::Log, E::Failed},
        {recheckLimitReached(3, f), Kind::Log, E::Failed},
        {autoRotateNoFrame(3, f), Kind::Log, E::Failed},
        {autoRotateGivenUp(3, f, 2), Kind::Log, E::Failed},
        {credentialKeyProblem(3, f), Kind::Log, E::Failed},
        {transferGivenUp(3, f, "why"), Kind::Log, E::Failed},
        {storedNotConfirmed(3, f, "why"), Kind::Log, E::StoredNotConfirmed},
        {fileChanged(3, f), Kind::Log, none},
        {storedObjectFound(3, f), Kind::Log, none},
        {abortFailed(3, f, "why"), Kind::Log, E::Note},
        {workerNotStarted(3, "uploadFiles", "fork: " + f + ",传输成功"), Kind::Log, none},
        {workerCannotWork(3, "uploadFiles", "settings: " + f + ",已上传"), Kind::Log, none},
        {scannerNotStarted("fork failed"), Kind::Log, none},
        {percent("a.mp4", 99), Kind::Percent, none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(classify(r.msg).kind, r.kind);
        const auto event = fileEvent(r.msg);
        // Presence is compared first, because dereferencing the two optionals below is valid only
        // when both hold a value.
        ASSERT_EQ(event.has_value(), r.event.has_value());
        if (!event) continue;
        EXPECT_EQ(event->kind, *r.event);
        // The message about a lost scanner holds no path, so its file field is not checked. For
        // the other events, the unreadable folder included, it must equal the path given to the
        // builder.
        if (*r.event != E::ScannerLost) {
            EXPECT_EQ(event->file, f);
        }
    }
}

} // namespace
} // namespace quevra::messages
