// Live events through the real processes: a clean stop (under a rate limit)
// that the next run resumes, and a watched folder that uploads what lands in
// it once settled.
#include "run_fixture.h"

#include "support/stop_request.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace quevra::test {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

class LiveRun : public RunFixture {
  protected:
    // Parts object storage has stored, from its own request record.
    int parts_sent() {
        // The record grows over all runs of a test and a part sent twice counts twice, so tests
        // that need one run's share subtract an earlier reading.
        int n = 0;
        for (const StandinRecord& r : standin_.record())
            n += r.op == "UploadPart" && r.status == 200;
        return n;
    }
    int confirmed(const std::string& name) {
        int n = 0;
        for (const auto& c : confirmations(standin_))
            n += c.fields.at("origin_filename") == name;
        return n;
    }
    // The checkpoints of unfinished uploads (not the run's lock or journal).
    std::vector<fs::path> checkpoints() {
        std::vector<fs::path> out;
        const fs::path dir = uploader_working_folder(standin_) / "checkpoints";
        // With the error code the iterator does not throw when the folder is missing, and the list
        // is then simply empty.
        std::error_code ec;
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); ++it)
            if (it->is_regular_file() && it->path().extension() == ".json")
                out.push_back(it->path());
        return out;
    }
};

// The run stopped halfway through a large transfer leaves it resumable; the
// next run sends only the parts still missing.
struct StopCase {
    // Becomes the last piece of the test's name, so it may hold only letters, digits and
    // underscores and must differ between the cases.
    const char* name;
    bool watch;
    StopWay way;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopRun : public LiveRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRun, NothingHalfConfirmedAndTheNextRunResumes) {
    // More parts than a transfer ever has in flight, whatever the processor count.
    constexpr int kParts = 48;
    // The shift by 20 makes one MiB for each part, 48 MiB in all.
    std::ofstream(folder_ / "big.mp3", std::ios::binary) << random_bytes(kParts << 20, 1);
    std::ofstream(folder_ / "small.mp3", std::ios::binary) << random_bytes(5000, 2);
    // The files are dated back so that the watched case can take them as settled from the start
    // instead of waiting for them.
    fs::last_write_time(folder_ / "big.mp3", fs::file_time_type::clock::now() - minutes(5));
    fs::last_write_time(folder_ / "small.mp3", fs::file_time_type::clock::now() - minutes(5));

    // Shared between the stopper thread and the callbacks of the run, hence atomic.
    std::atomic<long> pid{-1};
    std::atomic<bool> sent{false}, ended{false};
    // The rate limit keeps the large transfer going long enough for the stop to arrive while parts
    // are still missing.
    UploaderOptions o = options({"--report", report_file().string(), "--limit", "8"});
    if (GetParam().watch) o.extra_args.push_back("--watch");
    o.on_start = [&](long p) { pid = p; };
    // Once a quarter of the large file is stored (the small one long since).
    std::thread stopper([&] {
        // The flag ended is a second way out of the loop: if the run finishes or fails before four
        // parts are stored, the thread still returns and the join below does not hang.
        while (!ended && parts_sent() < 4)
            std::this_thread::sleep_for(milliseconds(20));
        if (ended) return;
        sent = true;
        request_stop(pid.load(), GetParam().way);
    });
    const UploaderRun first = run_uploader(standin_, o);
    // Must be set before the join, since the stopper may still be waiting for parts that will not
    // come.
    ended = true;
    stopper.join();
    // Comes first because a run that ended by itself would make the expectations about the stop
    // meaningless.
    ASSERT_TRUE(sent) << first.output;
    EXPECT_EQ(first.exit_code, stopped_status(GetParam().way)) << first.output;
    EXPECT_TRUE(first.contains(",传输已停止, 断点已保留")) << first.output;
    EXPECT_EQ(outcomes()["small.mp3"], "uploaded");
    EXPECT_EQ(outcomes()["big.mp3"], "not_done");
    EXPECT_TRUE(report().find("stopped")->boolean());
    EXPECT_EQ(report().find("counts")->find("not_done")->as_int64(), 1);
    EXPECT_EQ(confirmed("big.mp3"), 0) << "nothing half-confirmed";
    EXPECT_EQ(checkpoints().size(), 1u) << "the large file's checkpoint is kept";
    // Read before the second run adds its own parts to the same record.
    const int first_parts = parts_sent();
    EXPECT_GE(first_parts, 4);
    EXPECT_LT(first_parts, kParts);

    const UploaderRun second =
        run_uploader(standin_, options({"--report", report_file().string()}));
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(outcomes()["big.mp3"], "uploaded");
    EXPECT_EQ(outcomes()["small.mp3"], "already_known");
    // With 10 parts stored by the first run, 38 are missing and up to 40 may be sent. Because the
    // first run stored at least 4, the bound is at most 46, so sending all 48 again is sure to
    // fail.
    EXPECT_LE(parts_sent() - first_parts, kParts - first_parts + 2)
        << "only the missing parts (and those in flight at the stop) travel again\n"
        << second.output;
    EXPECT_EQ(confirmed("big.mp3"), 1);
    EXPECT_EQ(confirmed("small.mp3"), 1);
    expect_stored_byte_identical(confirmations(standin_));
    EXPECT_TRUE(checkpoints().empty());
}

// A checkpoint damaged after the run that wrote it (a crash while it was
// saved, a full disk) still leaves the upload it began recoverable: the next
// run aborts it instead of leaving its parts stored, and uploads the file.
TEST_F(LiveRun, TheUploadOfADamagedCheckpointIsAbortedByTheNextRun) {
    // Each function receives the text of the saved checkpoint and returns what is written in its
    // place.
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> damage;
    } cases[] = {
        {"cut short", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
        {"emptied", [](const std::string&) { return std::string(); }},
    };
    constexpr int kParts = 24;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(folder_))
            fs::remove(e.path());
        const std::string name = std::string("damaged-") + (c.name[0] == 'c' ? "a" : "b") + ".mp3";
        // The seed must differ between the cases, or the second file would be known to the backend
        // and not uploaded. Both names are 13 long, and the first letters c (99) and e (101) give
        // the seeds 112 and 114.
        write_random(folder_ / name, kParts << 20, static_cast<unsigned>(name.size() + c.name[0]));
        std::atomic<long> pid{-1};
        std::atomic<bool> ended{false};
        UploaderOptions o = options({"--limit", "4"});
        o.on_start = [&](long p) { pid = p; };
        // The parts of the case before are still in the record, so the stopper waits for four more
        // than this and not for four in total.
        const int before = parts_sent();
        std::thread stopper([&] {
            while (!ended && parts_sent() < before + 4)
                std::this_thread::sleep_for(milliseconds(20));
            // A run that has already ended gets no request, as its pid no longer belongs to it.
            if (!ended) request_stop(pid.load(), StopWay::clean);
        });
        const UploaderRun first = run_uploader(standin_, o);
        ended = true;
        stopper.join();
        ASSERT_EQ(first.exit_code, stopped_status(StopWay::clean)) << first.output;
        // Shows that the stop left a multipart upload open in storage; otherwise the second run
        // would have nothing to abort.
        ASSERT_EQ(standin_.unfinished_uploads().size(), 1u);
        const auto saved = checkpoints();
        ASSERT_EQ(saved.size(), 1u);
        const std::string text = read_file(saved[0]);
        // Truncating replaces the whole content. In the emptied case the file remains with a
        // length of zero, which is not the same as a checkpoint that is gone.
        std::ofstream(saved[0], std::ios::binary | std::ios::trunc) << c.damage(text);

        const UploaderRun second = run_uploader(standin_, options());
        ASSERT_EQ(second.exit_code, 0) << second.output;
        EXPECT_TRUE(standin_.unfinished_uploads().empty()) << "no parts left stored and billed";
        EXPECT_EQ(confirmed(name), 1);
        EXPECT_TRUE(checkpoints().empty());
        // Confirmations of the case before are still on record although its file has left the
        // folder, so they are filtered out of the comparison.
        std::vector<Confirmation> mine;
        for (const auto& conf : confirmations(standin_))
            if (conf.fields.at("origin_filename") == name) mine.push_back(conf);
        expect_stored_byte_identical(mine);
    }
}

// The generator at the end names the cases by their own text instead of an index, giving test
// names that end in /PlainRunClean and /WatchedRunInterrupted.
INSTANTIATE_TEST_SUITE_P(Requests, StopRun,
                         ::testing::Values(StopCase{"PlainRunClean", false, StopWay::clean},
                                           StopCase{"WatchedRunInterrupted", true,
                                                    StopWay::interrupt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveRun, AWatchedFolderUploadsEachSettledFileOnceInTheSameRun) {
    // Kept for later: dup.mp3 is written with the same bytes and is expected to be recognised by
    // its content.
    const std::string a = random_bytes(3000, 3);
    std::ofstream(folder_ / "a.mp3", std::ios::binary) << a;
    fs::last_write_time(folder_ / "a.mp3", fs::file_time_type::clock::now() - minutes(5));

    std::atomic<long> pid{-1};
    std::mutex mu;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    // Set by the callback as lines arrive. The copier waits for a_done, and the stop waits for the
    // two files that the copier adds.
    std::atomic<bool> a_done{false}, slow_done{false}, dup_done{false}, stop_sent{false};
    UploaderOptions o = options({"--report", report_file().string(), "--watch"});
    o.settings = {{"watch_settle_seconds", "1"}};
    o.on_start = [&](long p) { pid = p; };
    o.on_line = [&](const std::string& line) {
        {
            // The lock covers just the list and is released before a stop is requested.
            std::lock_guard lock(mu);
            lines.push_back({line, Clock::now()});
        }
        if (line.find("a.mp3,传输成功") != std::string::npos) a_done = true;
        if (line.find("slow.mp3,传输成功") != std::string::npos) slow_done = true;
        if (line.find("dup.mp3,已上传") != std::string::npos) dup_done = true;
        // Both flags stay true for every later line, so the exchange makes sure that the stop is
        // requested once.
        if (slow_done && dup_done && !stop_sent.exchange(true))
            request_stop(pid.load(), StopWay::interrupt);
    };
    // Copied in slowly once the run is under way: 2 MB in pieces over 2 s,
    // then a copy of a file the backend already holds.
    const std::string slow = random_bytes(2 << 20, 4);
    Clock::time_point copied;
    std::thread copier([&] {
        // Waits up to 30 seconds, 600 times 50 ms, for the first upload. After that the copier
        // goes on regardless, so a run that fails early does not leave the join hanging.
        for (int i = 0; i < 600 && !a_done; ++i)
            std::this_thread::sleep_for(milliseconds(50));
        {
            std::ofstream out(folder_ / "slow.mp3", std::ios::binary);
            // Eight pieces of 262144 bytes. The 250 ms between them is well below the settle time
            // of one second, so the file must not be taken as finished between two pieces.
            for (size_t at = 0; at < slow.size(); at += slow.size() / 8) {
                out.write(slow.data() + at, static_cast<std::streamsize>(slow.size() / 8));
                out.flush();
                // Settled is counted from the last change: Linux sees the
                // close as one, Windows only the last write.
                copied = Clock::now();
                std::this_thread::sleep_for(milliseconds(250));
            }
        }
        // Written after a.mp3 was reported as uploaded, so the backend can already know this
        // content.
        std::ofstream(folder_ / "dup.mp3", std::ios::binary) << a;
    });
    const UploaderRun run = run_uploader(standin_, o);
    // The join also makes it valid to read copied below, which is an ordinary variable written by
    // that thread.
    copier.join();
    ASSERT_EQ(run.exit_code, 0) << "stopped with every file safe\n" << run.output;

    EXPECT_EQ(confirmed("a.mp3"), 1);
    EXPECT_EQ(confirmed("slow.mp3"), 1);
    EXPECT_EQ(confirmed("dup.mp3"), 0) << "known content is not uploaded again";
    EXPECT_EQ(outcomes(),
              (std::map<std::string, std::string>{
                  {"a.mp3", "uploaded"}, {"slow.mp3", "uploaded"}, {"dup.mp3", "already_known"}}));
    expect_stored_byte_identical(confirmations(standin_));
    // Hashed once, after the copy had settled: never half a file.
    EXPECT_EQ(run.count("计算md5 " + (folder_ / "slow.mp3").string()), 1) << run.output;
    // Taken for the reading of the list as well, since the callback fills it under the same lock.
    std::lock_guard lock(mu);
    for (const auto& [line, at] : lines) {
        if (line.find("slow.mp3,新文件已加入队列") != std::string::npos) {
            // The settle time is 1000 ms, but the time stamp is taken shortly after the write it
            // stands for, so the measured gap may come out a little smaller; 100 ms are allowed
            // for that.
            EXPECT_GE(at - copied, milliseconds(900)) << "queued before it settled";
        }
    }
    EXPECT_TRUE(run.contains("传输状态：3/3")) << "the counts grow with the folder";
}

TEST_F(LiveRun, AWatchedFileThatChangesAfterItWasQueuedIsUploadedAgainWithItsNewContent) {
    // A copy that pauses for twice the settle time: its first half settles and
    // is queued, the rest lands later.
    const std::string whole = random_bytes(4 << 20, 5);
    const fs::path file = folder_ / "paused.mp3";
    std::atomic<long> pid{-1};
    // The flag started holds the copy back until the run is under way, so that the file lands in a
    // folder already being watched.
    std::atomic<bool> started{false}, requeued{false}, stop_sent{false};
    UploaderOptions o = options({"--report", report_file().string(), "--watch"});
    o.settings = {{"watch_settle_seconds", "1"}};
    o.on_start = [&](long p) { pid = p; };
    o.on_line = [&](const std::string& line) {
        if (line.find("上传文件进程启动") != std::string::npos) started = true;
        if (line.find("paused.mp3,文件内容已变化, 新内容已加入队列") != std::string::npos)
            requeued = true;
        // Its new content safe: uploaded, or known to the backend.
        const bool done = line.find("paused.mp3,传输成功") != std::string::npos ||
                          line.find("paused.mp3,已上传") != std::string::npos;
        // Success counts only once the change has been noticed. The first half may be uploaded by
        // itself, and stopping on that line would end the run before the new content is handled.
        if (requeued && done && !stop_sent.exchange(true))
            request_stop(pid.load(), StopWay::interrupt);
    };
    std::thread copier([&] {
        while (!started)
            std::this_thread::sleep_for(milliseconds(20));
        const size_t half = whole.size() / 2;
        // The temporary stream is closed at the end of the statement, so the first 2 MiB are on
        // disk before the pause begins.
        std::ofstream(file, std::ios::binary)
            .write(whole.data(), static_cast<std::streamsize>(half));
        std::this_thread::sleep_for(seconds(2));
        // Opened to append; without that flag the second half would replace the first.
        std::ofstream(file, std::ios::binary | std::ios::app)
            .write(whole.data() + half, static_cast<std::streamsize>(whole.size() - half));
    });
    // If the change is not noticed, no stop is requested, and this limit is what ends the run.
    o.timeout = seconds(90);
    const UploaderRun run = run_uploader(standin_, o);
    copier.join();
    ASSERT_EQ(run.exit_code, 0) << "stopped with the file's last content safe\n" << run.output;
    EXPECT_TRUE(requeued) << run.output;

    std::vector<Confirmation> mine;
    for (const auto& c : confirmations(standin_))
        if (c.fields.at("origin_filename") == "paused.mp3") mine.push_back(c);
    // There may be one confirmation or two, depending on whether the first half was confirmed
    // before the change was seen. Hence the checks look at the last one: an earlier one would
    // carry the hash of the half.
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.back().fields.at("md5"), md5_string(whole)) << "its last content confirmed";
    expect_stored_byte_identical({mine.back()});
    EXPECT_EQ(outcomes(), (std::map<std::string, std::string>{{"paused.mp3", "uploaded"}}));
    // Held in a variable because entry points into it; a report read inside the loop's header
    // would be gone by the time entry is used.
    const JsonValue written = report();
    const JsonValue* entry = nullptr;
    for (const JsonValue& f : written.find("files")->items())
        if (f.string_member("file") == file.string()) entry = &f;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->find("superseded")->items().size(), 1u)
        << "the first half is listed as superseded, not as the outcome";
}

} // namespace
} // namespace quevra::test
