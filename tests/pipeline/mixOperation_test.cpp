/*
 * Feeds records into file_queue, runs mixOperation on the test's own thread until it finds the
 * queue empty and returns, and then inspects jobQueue and the messages. The backend and the video
 * measuring are replaced through PreparationTools, while the files and their hashes are real, so
 * expected digests are computed from the same text that was written. A record that fails its check
 * goes back for another pass, which makes the number of backend calls, hashes, pauses and messages
 * the main evidence. Two counters travel with the record: times for failed checks and rechecks for
 * files that changed after a check.
 */
#include "pipeline/mixOperation.h"

#include "fakes.h"
#include "storage/crc64.h"
#include "storage/file_identity.h"
#include "support/temp_folder.h"
#include "utils/md5.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace quevra::pipeline {
namespace {

namespace fs = std::filesystem;
using quevra::test::drain_messages;
using quevra::test::RecordingContext;

// Answers of the fake backend, in order; then the last one forever.
struct ScriptedBackend {
    // Must hold at least one answer, since front() on an empty deque is undefined. A single answer
    // is never popped, which is how one entry can stand for a backend that fails on each call.
    std::deque<Expected<backend::CheckResult>> answers;
    int calls = 0;
    Expected<backend::CheckResult> operator()(const fileStructure&) {
        ++calls;
        auto a = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return a;
    }
};

// Status 0 lets a record pass; the key and callback given here are expected on the record that is
// handed on.
Expected<backend::CheckResult> ok() {
    return backend::CheckResult{0, "vendra/1/k.mp4", "http://h/cb"};
}
// The backend replied but refused, so there is no key. This differs from failed(), where no reply
// came at all and the worker pauses before the next try.
Expected<backend::CheckResult> status(int s) {
    return backend::CheckResult{s, std::nullopt, std::nullopt};
}
Expected<backend::CheckResult> failed() {
    return make_error("no answer");
}

class Preparation : public ::testing::Test {
  protected:
    // Writes the file and returns a record for it, with hash, size and key still unset. The name
    // needs an extension: for one without, substr(1) on the empty string throws std::out_of_range.
    // Binary mode keeps the bytes equal to content, so sizes and digests can be computed from the
    // literal.
    fileStructure record(const std::string& name, const std::string& content, int times = 0) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        fileStructure r;
        r.fileName = p.string();
        r.uid = UserId{"1", true};
        r.tel = "13800138000";
        r.activity_id = 2;
        r.extension = p.extension().string().substr(1);
        r.times = times;
        return r;
    }

    // Returns the messages in order and leaves messageQueue empty. The prepared records stay in
    // jobQueue for prepared() to take.
    std::vector<std::string> run(RecordingContext& rc, ScriptedBackend& backend) {
        PreparationTools tools;
        // Passed by reference so that calls and the popped answers change in the test's own
        // object; a copy would leave backend.calls at 0.
        tools.checkMD5 = std::ref(backend);
        tools.measure_video = [](const std::string&) { return VideoFacts{1920, 1080, 12.5, 30}; };
        mixOperation(rc.ctx, tools);
        return drain_messages(rc.store);
    }

    // Takes one record off jobQueue, or gives nullopt when there is none. A second call therefore
    // shows whether a record was handed on twice.
    std::optional<fileStructure> prepared(RecordingContext& rc) {
        auto item = rc.store.take(QueueId::jobQueue);
        if (!item) return std::nullopt;
        return file_structure_from_json(*item->value).value();
    }

    test::TempFolder tmp_{"quevra-prep"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(Preparation, VideoWithoutCorrectionIsMeasuredAndHandedOn) {
    RecordingContext rc;
    // Starts with three failed checks on the count, so that the reset to 0 can be seen.
    const fileStructure r = record("a.mov", "video bytes", 3);
    rc.store.put_text(QueueId::file_queue, to_json(r));
    ScriptedBackend backend{{ok()}};
    const auto msgs = run(rc, backend);

    auto out = prepared(rc);
    ASSERT_TRUE(out);
    const std::string md5 = md5_string("video bytes");
    EXPECT_EQ(out->times, 0) << "reset once the check passes";
    EXPECT_EQ(out->raw_md5, md5);
    EXPECT_EQ(out->md5, md5);
    EXPECT_EQ(out->orientation, -1);
    // Nothing was rotated, so the name to upload is the source file itself and md5 equals raw_md5.
    EXPECT_EQ(out->rotated_file_name, r.fileName);
    EXPECT_EQ(out->file_size, 11);
    EXPECT_EQ(out->crc64, std::to_string(storage::crc64("video bytes"))) << "of the bytes hashed";
    EXPECT_EQ(out->file_mtime, storage::stat_file(*r.fileName)->mtimeNs);
    EXPECT_EQ(out->video_width, 1920);
    EXPECT_EQ(out->video_height, 1080);
    EXPECT_EQ(out->duration, 12.5);
    EXPECT_EQ(out->fps, 30);
    EXPECT_EQ(out->key, "vendra/1/k.mp4");
    EXPECT_EQ(out->call_back, "http://h/cb");

    // The full sequence for one record that passes at once. Other tests rely on these positions: 0
    // is the start, 1 to 3 belong to the first pass, and the last two close the worker.
    const std::vector<std::string> want = {
        "进程id: 77,调整视频进程启动",
        "hashing,77," + *r.fileName,
        "进程id: 77, 计算md5 " + *r.fileName + "," + md5,
        "进程id 77 ,文件," + *r.fileName + ",md5校验",
        "进程id: 77,调整视频进程释放",
        "mixOperation quit",
    };
    EXPECT_EQ(msgs, want);
}

TEST_F(Preparation, AudioGetsZerosAndOrientationZero) {
    RecordingContext rc;
    rc.store.put_text(QueueId::file_queue, to_json(record("s.mp3", "audio")));
    ScriptedBackend backend{{ok()}};
    run(rc, backend);
    auto out = prepared(rc);
    ASSERT_TRUE(out);
    // run() supplies a measurer that would answer 1920 by 1080, so the zeros below show that its
    // result is not used for audio.
    EXPECT_EQ(out->orientation, 0);
    EXPECT_EQ(out->video_width, 0);
    EXPECT_EQ(out->video_height, 0);
    EXPECT_EQ(out->duration, 0.0);
    EXPECT_EQ(out->fps, 0);
    EXPECT_EQ(out->md5, out->raw_md5);
    EXPECT_EQ(out->file_size, 5);
}

TEST_F(Preparation, AFileChangedAfterItsCheckIsHashedAndCheckedAgain) {
    RecordingContext rc;
    const fileStructure r = record("s.mp3", "first take");
    rc.store.put_text(QueueId::file_queue, to_json(r));
    ScriptedBackend backend{{ok()}};
    std::vector<std::string> checked;
    PreparationTools tools;
    tools.checkMD5 = [&](const fileStructure& rec) {
        // Notes the hash the backend is asked about, so the test can tell a check of the old
        // content from one of the new.
        checked.push_back(*rec.raw_md5);
        // Rewritten while the backend was asked about the old content.
        if (checked.size() == 1)
            std::ofstream(*r.fileName, std::ios::binary) << "second take, longer";
        return backend(rec);
    };
    tools.measure_video = [](const std::string&) { return VideoFacts{}; };
    mixOperation(rc.ctx, tools);
    auto out = prepared(rc);
    ASSERT_TRUE(out);
    EXPECT_EQ(checked, (std::vector<std::string>{md5_string("first take"),
                                                 md5_string("second take, longer")}));
    EXPECT_EQ(out->raw_md5, md5_string("second take, longer"))
        << "the key was issued for what is uploaded";
    EXPECT_EQ(out->file_size, 19);
    // Counted apart from times, because the check itself had passed.
    EXPECT_EQ(out->rechecks, 1);
    EXPECT_FALSE(prepared(rc));
}

TEST_F(Preparation, ARecordSentBackTooOftenIsGivenUp) {
    RecordingContext rc;
    fileStructure r = record("a.mp4", "x");
    // Already at the limit, so the worker gives up before asking the backend, with a message of
    // its own that differs from the one for failed checks.
    r.rechecks = 10;
    rc.store.put_text(QueueId::file_queue, to_json(r));
    ScriptedBackend backend{{ok()}};
    const auto msgs = run(rc, backend);
    EXPECT_EQ(backend.calls, 0);
    EXPECT_FALSE(prepared(rc));
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "进程id 77 ,文件," + *r.fileName + ",文件重新校验次数已超出上限"),
              msgs.end());
}

TEST_F(Preparation, CheckResultsAndRetries) {
    const struct {
        const char* name;
        std::deque<Expected<backend::CheckResult>> answers;
        const char* ending; // of the message after P3
        int calls;
        bool forwarded;
        std::vector<long> pauses;
    } rows[] = {
        {"already known", {status(-80)}, ",已上传", 1, false, {}},
        {"error status then ok", {status(-10000), ok()}, ",check md5错误", 2, true, {}},
        {"-4 then ok", {status(-4), ok()}, ",check md5错误调用", 2, true, {}},
        {"failed call then ok", {failed(), ok()}, ",调用md5校验错误", 2, true, {1000}},
        {"always failing", {failed()}, ",调用md5校验错误", 10, false, std::vector<long>(10, 1000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingContext rc;
        rc.store.put_text(QueueId::file_queue, to_json(record("v.mp4", "v")));
        ScriptedBackend backend{row.answers};
        ::testing::internal::CaptureStdout();
        const auto msgs = run(rc, backend);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(backend.calls, row.calls);
        EXPECT_EQ(prepared(rc).has_value(), row.forwarded);
        ASSERT_GE(msgs.size(), 5u);
        // Messages 0 to 3 are the start, hashing, md5 and check lines, so index 4 is the verdict
        // on the first answer.
        EXPECT_TRUE(msgs[4].ends_with(row.ending)) << msgs[4];
        EXPECT_EQ(rc.sleeps, row.pauses);
        // Each failure adds one to times: calls 1 to 10 fail and pause, and the pass that starts
        // with times at 10 stops before the request. Counting back from the end, the two closing
        // lines come first, then the limit message, then the md5 line.
        if (std::string(row.name) == "always failing") {
            // Eleventh pass: hashed, no request, given up.
            EXPECT_TRUE(msgs[msgs.size() - 3].ends_with(",文件md5校验次数已超出上限"));
            EXPECT_NE(msgs[msgs.size() - 4].find("计算md5"), std::string::npos);
        }
    }
}

TEST_F(Preparation, RecordAtTheLimitIsGivenUpWithoutARequest) {
    RecordingContext rc;
    rc.store.put_text(QueueId::file_queue, to_json(record("v.mp4", "v", 10)));
    ScriptedBackend backend{{ok()}};
    const auto msgs = run(rc, backend);
    EXPECT_EQ(backend.calls, 0);
    EXPECT_FALSE(prepared(rc));
    // One line fewer than two passes would give, and no check line: start, hashing, md5, limit,
    // then the two closing lines.
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_NE(msgs[2].find("计算md5"), std::string::npos);
    EXPECT_TRUE(msgs[3].ends_with(",文件md5校验次数已超出上限"));
}

TEST_F(Preparation, EmptyItemsAndUnreadableFilesDoNotStopTheWorker) {
    RecordingContext rc;
    fileStructure gone = record("gone.mp4", "x");
    // Removed after the record was made, so the worker meets a name whose file can no longer be
    // read.
    fs::remove(*gone.fileName);
    // An item without a value is skipped silently, which is why the hashing line for gone.mp4
    // already stands at index 1.
    rc.store.put(QueueId::file_queue, QueueItem{});
    rc.store.put_text(QueueId::file_queue, to_json(gone));
    rc.store.put_text(QueueId::file_queue, to_json(record("ok.mp4", "y")));
    ScriptedBackend backend{{ok()}};
    ::testing::internal::CaptureStdout();
    const auto msgs = run(rc, backend);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(prepared(rc).has_value()) << "the next record is still prepared";
    EXPECT_EQ(backend.calls, 1);
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs[1], "hashing,77," + *gone.fileName);
    EXPECT_NE(msgs[2].find(*gone.fileName), std::string::npos) << "the unreadable file is reported";
    EXPECT_EQ(msgs.back(), "mixOperation quit");
}

TEST_F(Preparation, EmptyQueueAtStart) {
    RecordingContext rc;
    ScriptedBackend backend{{ok()}};
    const auto msgs = run(rc, backend);
    // With nothing queued the worker still writes its start and closing lines, and returns instead
    // of waiting for work.
    EXPECT_EQ(msgs, (std::vector<std::string>{"进程id: 77,调整视频进程启动",
                                              "进程id: 77,调整视频进程释放", "mixOperation quit"}));
}

} // namespace
} // namespace quevra::pipeline

namespace quevra::pipeline {
namespace {

// Reads of each file: once per pass at most, and none on a pass after a failed
// check while the file stayed as it was.
TEST_F(Preparation, AFileIsHashedOnceWhileItStaysTheSame) {
    // Checks and hashes are counted separately: three checks of an unchanged file cost one hash,
    // while a rewrite between two checks costs a second one. Both rewritten rows fail their first
    // check, so the new content is met on the retry.
    const struct {
        const char* name;
        const char* file;
        std::deque<Expected<backend::CheckResult>> answers;
        bool changeAfterFirstCheck;
        int hashes;
        std::vector<std::string> checked; // contents whose md5 the backend was asked about
    } rows[] = {
        {"audio that passes", "s.mp3", {ok()}, false, 1, {"take one"}},
        {"video that passes", "v.mp4", {ok()}, false, 1, {"take one"}},
        {"failed checks, file unchanged",
         "v.mp4",
         {failed(), status(-4), ok()},
         false,
         1,
         {"take one", "take one", "take one"}},
        {"failed check, file rewritten",
         "v.mp4",
         {status(-10000), ok()},
         true,
         2,
         {"take one", "take two!"}},
        {"failed check, audio rewritten",
         "s.mp3",
         {failed(), ok()},
         true,
         2,
         {"take one", "take two!"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingContext rc;
        const fileStructure r = record(row.file, "take one");
        rc.store.put_text(QueueId::file_queue, to_json(r));
        ScriptedBackend backend{row.answers};
        std::vector<std::string> checked;
        int hashes = 0;
        PreparationTools tools;
        tools.checkMD5 = [&](const fileStructure& rec) {
            checked.push_back(*rec.raw_md5);
            // The rewrite happens before the scripted answer is returned, so the failed record
            // goes back carrying a hash of content that is gone. It grows from 8 to 9 bytes, which
            // makes the change visible by size.
            if (checked.size() == 1 && row.changeAfterFirstCheck)
                std::ofstream(*r.fileName, std::ios::binary) << "take two!";
            return backend(rec);
        };
        tools.measure_video = [](const std::string&) { return VideoFacts{}; };
        // Counts and then calls the real digest, so the md5, size and crc64 compared below are
        // those of the file.
        tools.digest_file = [&](const fs::path& f) {
            ++hashes;
            return storage::digest_file(f);
        };
        ::testing::internal::CaptureStdout();
        mixOperation(rc.ctx, tools);
        ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(hashes, row.hashes);
        std::vector<std::string> want;
        for (const auto& c : row.checked)
            want.push_back(md5_string(c));
        EXPECT_EQ(checked, want);
        auto out = prepared(rc);
        ASSERT_TRUE(out);
        // The record handed on must describe the content checked last; values kept from the first
        // hash would show up here as a mismatch in the rewritten rows.
        const std::string last = row.checked.back();
        EXPECT_EQ(out->md5, md5_string(last));
        EXPECT_EQ(out->raw_md5, md5_string(last));
        EXPECT_EQ(out->file_size, static_cast<std::int64_t>(last.size()));
        EXPECT_EQ(out->crc64, std::to_string(storage::crc64(last)));
    }
}

} // namespace
} // namespace quevra::pipeline
