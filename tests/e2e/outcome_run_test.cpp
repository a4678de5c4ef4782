// Whole runs whose peers misbehave as real ones do: every reported success is
// true, the report and the exit status say which files are safe, and every
// run ends with all of its processes.
#include "run_fixture.h"

#include "platform/process.h"
#include "support/stop_request.h"

#include <atomic>
#include <mutex>
#include <set>

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quevra::test {
namespace {

class OutcomeRun : public RunFixture {
  protected:
    int requests_to(const std::string& path) {
        std::istringstream in(read_file(standin_.record_file()));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(path) != std::string::npos;
        return n;
    }

    UploaderOptions reporting(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--report", report_file().string()});
        return options(std::move(extra));
    }
};

TEST_F(OutcomeRun, AConfirmationAnswered500TwiceIsRepeatedUntilAccepted) {
    write_random(folder_ / "a.mp3", 5000, 1);
    fault("callback", "status500", 2);
    const UploaderRun run = run_uploader(standin_, reporting());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(requests_to("uploadCallback"), 3);
    EXPECT_EQ(confirmations(standin_).size(), 1u);
    EXPECT_EQ(outcomes(Reasons::Kept)["a.mp3"], "uploaded:");
    EXPECT_TRUE(report().find("ok")->boolean());
}

TEST_F(OutcomeRun,
       ARefusedConfirmationIsStoredNotConfirmedAndTheNextRunConfirmsWithoutSendingBytes) {
    write_random(folder_ / "a.mp3", 300'000, 2);
    write_random(folder_ / "b.mp3", 4000, 3);
    std::ofstream(folder_ / "notes.txt") << "not media";
    fault("callback", "refuse");
    UploaderOptions o = reporting();
    o.settings = {{"outage_limit", "3"}};
    const UploaderRun first = run_uploader(standin_, o);
    EXPECT_EQ(first.exit_code, 1) << first.output;
    EXPECT_EQ(first.count(",传输成功\n"), 0) << "never reported as success";
    EXPECT_EQ(first.count(",已存储未确认("), 2) << first.output;
    EXPECT_EQ(requests_to("uploadCallback"), 2) << "a refusal is not repeated";
    const auto o1 = outcomes(Reasons::Kept);
    EXPECT_EQ(o1.at("a.mp3").rfind("stored_not_confirmed:", 0), 0u) << o1.at("a.mp3");
    EXPECT_EQ(o1.at("b.mp3").rfind("stored_not_confirmed:", 0), 0u);
    EXPECT_EQ(report().find("counts")->find("not_media")->as_int64(), 1);
    EXPECT_FALSE(report().find("ok")->boolean());
#ifndef _WIN32 // an access list holds it on Windows, checked by the platform tests
    struct stat st {};
    ASSERT_EQ(::stat((standin_.folder() / "home" / "Desktop" / "zeb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the working folder is the user's alone";
#endif

    fault("callback", "none");
    const UploaderRun second = run_uploader(standin_, reporting());
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(second.count(",对象已存储, 不再传输\n"), 2) << second.output;
    EXPECT_FALSE(second.contains("percent,")) << "no byte travelled again";
    EXPECT_EQ(second.count(",传输成功\n"), 2);
    EXPECT_EQ(confirmations(standin_).size(), 2u);
    expect_stored_byte_identical(confirmations(standin_));
}

TEST_F(OutcomeRun, CredentialsDownPastTheLimitEndTheRunSoonAfter) {
    for (int i = 0; i < 3; ++i)
        write_random(folder_ / ("c" + std::to_string(i) + ".mp3"), 3000, 10 + i);
    fault("sts", "status500");
    UploaderOptions o = reporting({"--up-loader", "1"});
    o.settings = {{"outage_limit", "3"}};
    std::vector<std::string> lines;
    std::mutex mu;
    o.on_line = [&](const std::string& l) {
        std::lock_guard lock(mu);
        lines.push_back(l);
    };
    const UploaderRun run = run_uploader(standin_, o);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    for (const auto& [file, outcome] : outcomes(Reasons::Kept))
        EXPECT_EQ(outcome, "failed:获取授权失败超过3秒") << file;
    EXPECT_EQ(outcomes(Reasons::Kept).size(), 3u);
    // After the first record waited out the limit, the others try once each.
    size_t first_given_up = 0;
    while (first_given_up < lines.size() &&
           lines[first_given_up].find(",放弃传输(") == std::string::npos)
        ++first_given_up;
    int later_tries = 0;
    for (size_t i = first_given_up; i < lines.size(); ++i)
        later_tries += lines[i].ends_with(", 获取授权...失败");
    EXPECT_EQ(later_tries, 2);
    EXPECT_TRUE(confirmations(standin_).empty());
}

TEST_F(OutcomeRun, ANeverAnsweredConfirmationEndsEveryFileWithinTheOutageLimit) {
    // Ten files on two upload workers, a backend that takes every
    // confirmation and never answers: each worker's first file waits out the
    // outage, the files behind are each tried briefly, and the run ends.
    for (int i = 0; i < 10; ++i)
        write_random(folder_ / ("n" + std::to_string(i) + ".mp3"), 3000, 40 + i);
    fault("callback", "hang");
    UploaderOptions o = reporting({"--up-loader", "2"});
    o.settings = {{"outage_limit", "60"}};
    // A safety limit: a run that waits the transport's 140 s per try is cut here.
    o.timeout = std::chrono::seconds(90);
    const UploaderRun run = run_uploader(standin_, o);
    ASSERT_EQ(run.exit_code, 1) << "ended by itself within 90 s\n" << run.output;
    const auto all = outcomes(Reasons::Kept);
    EXPECT_EQ(all.size(), 10u);
    for (const auto& [file, outcome] : all)
        EXPECT_EQ(outcome.rfind("stored_not_confirmed:确认无应答超过60秒", 0), 0u)
            << file << ": " << outcome;
    EXPECT_TRUE(confirmations(standin_).empty());
}

TEST_F(OutcomeRun, AStopEndsAConfirmationThatIsNeverAnsweredAndTheNextRunConfirmsIt) {
    write_random(folder_ / "h.mp3", 5000, 60);
    fault("callback", "hang");
    std::atomic<long> headless{-1};
    std::atomic<bool> done{false}, signalled{false};
    UploaderOptions o = reporting();
    o.on_start = [&](long pid) { headless = pid; };
    // A safety limit far below the 137 s such a stop used to wait.
    o.timeout = std::chrono::seconds(40);
    std::thread stopper([&] {
        // The object is stored; its confirmation goes out at once and is held.
        const auto stored = [&] {
            for (const StandinRecord& r : standin_.record())
                if (r.op == "PutObject" && r.status == 200) return true;
            return false;
        };
        while (!done && !stored())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (done) return;
        signalled = request_stop(headless.load(), StopWay::clean);
    });
    const UploaderRun first = run_uploader(standin_, o);
    done = true;
    stopper.join();
    ASSERT_TRUE(signalled) << first.output;
    EXPECT_EQ(first.exit_code, stopped_status(StopWay::clean)) << first.output;
    EXPECT_EQ(outcomes(Reasons::Kept)["h.mp3"], "stored_not_confirmed:运行已停止, 确认未完成");

    fault("callback", "none");
    const UploaderRun second = run_uploader(standin_, reporting());
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(second.contains(",对象已存储, 不再传输\n")) << second.output;
    EXPECT_EQ(confirmations(standin_).size(), 1u);
    EXPECT_EQ(outcomes()["h.mp3"], "uploaded");
}

TEST_F(OutcomeRun, AFileChangedDuringItsUploadIsHashedAgainAndOnlyItsNewContentConfirmed) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"shrinks.mp4", [](const fs::path& f) { fs::resize_file(f, 1048576); }},
        {"rewritten.mp4",
         [](const fs::path& f) {
             const auto time = fs::last_write_time(f);
             write_random(f, fs::file_size(f), 99);
             fs::last_write_time(f, time); // same size, same time: only the bytes tell
         }},
    };
    standin_.faults("delay_ms=250");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / c.name;
        for (const auto& e : fs::directory_iterator(folder_))
            fs::remove(e.path());
        write_random(file, 6'000'000, static_cast<unsigned>(file.string().size()));
        std::atomic<bool> changed{false};
        UploaderOptions o = options({"--up-loader", "1"});
        o.on_line = [&](const std::string& l) {
            if (l.ends_with(",开始传输") && !changed.exchange(true)) c.change(file);
        };
        const UploaderRun run = run_uploader(standin_, o);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_TRUE(changed);
        EXPECT_TRUE(run.contains(",文件已变化, 重新校验\n")) << run.output;
        std::vector<Confirmation> mine;
        for (const auto& conf : confirmations(standin_))
            if (conf.fields.at("origin_filename") == c.name) mine.push_back(conf);
        ASSERT_EQ(mine.size(), 1u) << "confirmed once, with its new content";
        EXPECT_EQ(mine[0].fields.at("md5"), md5_file(file).value());
        EXPECT_EQ(mine[0].fields.at("raw_md5"), md5_file(file).value());
        expect_stored_byte_identical(mine);
    }
}

TEST_F(OutcomeRun, AFileRewrittenWhileItsPartsGoOutStopsItsUploadAtOnce) {
    constexpr int kParts = 40;
    const fs::path file = folder_ / "rewritten.mp4";
    write_random(file, kParts << 20, 93);
    // The new content is written beforehand, outside the folder: making 40 MiB
    // on a loaded machine takes long enough for many more parts to go out.
    const fs::path next = standin_.folder() / "next.tmp";
    write_random(next, kParts << 20, 94);
    // Slow enough that the change lands early in the transfer.
    UploaderOptions o = options({"--up-loader", "1", "--limit", "4"});
    std::atomic<bool> done{false}, rewritten{false};
    std::string first_key;
    std::thread rewriter([&] {
        for (;;) {
            if (done) return;
            int stored = 0;
            for (const StandinRecord& r : standin_.record())
                if (r.op == "UploadPart" && r.status == 200) {
                    first_key = r.key;
                    ++stored;
                }
            if (stored >= 8) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Replaced whole, as an editor saves: never seen half written.
        fs::rename(next, file);
        rewritten = true;
    });
    const UploaderRun run = run_uploader(standin_, o);
    done = true;
    rewriter.join();
    ASSERT_TRUE(rewritten) << run.output;
    ASSERT_EQ(run.exit_code, 0) << run.output;
    int old_parts = 0, aborted = 0;
    for (const StandinRecord& r : standin_.record()) {
        if (r.key != first_key) continue;
        old_parts += r.op == "UploadPart" && r.status == 200;
        aborted += r.op == "AbortMultipartUpload";
    }
    EXPECT_LT(old_parts, kParts / 2) << "the change stops the parts, not the completion";
    EXPECT_EQ(aborted, 1) << "the first upload is aborted";
    const auto confirmed = confirmations(standin_);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].fields.at("md5"), md5_file(file).value()) << "its new content";
    EXPECT_EQ(confirmed[0].fields.at("file_size"), std::to_string(kParts << 20));
}

TEST_F(OutcomeRun, AWorkerKilledAfterItsConfirmationDoesNotConfirmTwice) {
    write_random(folder_ / "k.mp3", 5000, 4);
    fault("callback", "late:4000"); // confirmed at once, answered 4 s later
    std::atomic<long> uploader{-1};
    std::atomic<bool> done{false};
    UploaderOptions o = reporting();
    o.on_line = [&](const std::string& l) {
        if (l.ends_with(",开始传输")) uploader = message_pid(l);
    };
    std::thread killer([&] {
        // Kill the upload worker once the backend has taken its confirmation
        // and the worker's start line has named it: either may come first,
        // and the held answer leaves 4 s for both.
        while (!done &&
               (uploader <= 0 || standin_.console().find("confirmed ") == std::string::npos))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) request_stop(uploader.load(), StopWay::at_once);
    });
    const UploaderRun run = run_uploader(standin_, o);
    done = true;
    killer.join();
    ASSERT_GT(uploader, 0);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains(",uploadFiles进程异常退出")) << run.output;
    // Counted where the backend takes it: the held answer is logged late.
    const std::string console = standin_.console();
    int confirmed = 0;
    for (size_t at = console.find("confirmed "); at != std::string::npos;
         at = console.find("confirmed ", at + 1))
        ++confirmed;
    EXPECT_EQ(confirmed, 1) << "one confirmation";
    EXPECT_EQ(run.count(",已上传\n"), 1) << "the check finds it known";
    EXPECT_EQ(outcomes(Reasons::Kept)["k.mp3"], "already_known:");
}

TEST_F(OutcomeRun, EndingTheRunDuringTheConfirmationLoopLeavesNoProcess) {
    for (int i = 0; i < 2; ++i)
        write_random(folder_ / ("t" + std::to_string(i) + ".mp3"), 4000, 20 + i);
    fault("callback", "status500");
    // A clean stop: the run ends its processes. An end at once: nothing of
    // the run is told; its workers notice their queue service gone (on
    // Windows their job ends them with the program).
    for (const StopWay way : {StopWay::clean, StopWay::at_once}) {
        SCOPED_TRACE(way == StopWay::clean ? "clean" : "at once");
        std::atomic<long> headless{-1};
        std::set<long> pids;
        std::mutex mu;
        std::atomic<bool> done{false};
        const int before = requests_to("uploadCallback");
        UploaderOptions o = options();
        o.timeout = std::chrono::seconds(60);
        o.on_start = [&](long pid) { headless = pid; };
        o.on_line = [&](const std::string& l) {
            std::lock_guard lock(mu);
            if (const long pid = message_pid(l); pid > 0) pids.insert(pid);
        };
        std::thread signaller([&] {
            while (!done && requests_to("uploadCallback") < before + 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done) request_stop(headless.load(), way);
        });
        // Output ends when the last process holding it has ended.
        const UploaderRun run = run_uploader(standin_, o);
        done = true;
        signaller.join();
        EXPECT_EQ(run.exit_code, way == StopWay::clean ? stopped_status(way) : kKilledStatus)
            << run.output;
        std::lock_guard lock(mu);
        EXPECT_GE(pids.size(), 3u) << "scanner and workers seen";
        for (long pid : pids) {
            bool gone = false;
            for (int i = 0; i < 100 && !gone; ++i) {
                gone = !platform::process_alive(pid);
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(gone) << "process " << pid << " outlived its run";
        }
    }
}

#ifndef _WIN32
// Not on Windows, where an account is kept from reading a file by an access
// list rather than by its mode bits.
// Root reads any file whatever its mode: the processes this test starts from
// now on lose that power, so a file without read permission is unreadable to
// the run as it is to a photographer's account.
void make_unreadable(const fs::path& file) {
    fs::permissions(file, fs::perms::none);
    if (::geteuid() == 0) {
        ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0), 0);
        ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0), 0);
    }
    ASSERT_NE(run_linux_shell("cat '" + file.string() + "' >/dev/null 2>&1"), 0)
        << "the run could still read " << file;
}

TEST_F(OutcomeRun, AFileThatCannotBeOpenedIsReportedUnreadableAfterOneTry) {
    write_random(folder_ / "ok.mp3", 4000, 90);
    write_random(folder_ / "locked.mp3", 4000, 91);
    make_unreadable(folder_ / "locked.mp3");
    const UploaderRun run = run_uploader(standin_, reporting());
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(outcomes(Reasons::Kept),
              (std::map<std::string, std::string>{{"ok.mp3", "uploaded:"},
                                                  {"locked.mp3", "failed:文件无法读取, 已跳过"}}));
    EXPECT_EQ(run.count("cannot open " + (folder_ / "locked.mp3").string()), 1)
        << "opened once, not until the re-check limit\n"
        << run.output;
}
#endif

TEST_F(OutcomeRun, ASettingsFileThatIsNoRegularFileEndsTheRunAtOnce) {
    write_random(folder_ / "a.mp3", 3000, 92);
    const fs::path folder = standin_.folder() / "settings.d";
    fs::create_directories(folder);
    std::vector<fs::path> not_files{folder};
#ifdef _WIN32
    not_files.emplace_back("NUL");
#else
    const fs::path fifo = standin_.folder() / "settings.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    not_files.insert(not_files.end(), {fifo, fs::path("/dev/zero")});
#endif
    for (const fs::path& settings : not_files) {
        SCOPED_TRACE(settings.string());
        UploaderOptions o = options({"--settings", settings.string()});
        o.timeout = std::chrono::seconds(30); // a FIFO once blocked the run for ever
        const UploaderRun run = run_uploader(standin_, o);
        EXPECT_EQ(run.exit_code, 78) << run.output;
        EXPECT_TRUE(run.contains("settings file " + settings.string() + " is not a regular file"))
            << run.output;
    }
    EXPECT_TRUE(confirmations(standin_).empty());
}

TEST_F(OutcomeRun, AMissingFolderIsARunThatCannotStart) {
    UploaderOptions o = reporting();
    o.folder = folder_ / "gone";
    o.timeout = std::chrono::seconds(30);
    const UploaderRun run = run_uploader(standin_, o);
    EXPECT_EQ(run.exit_code, 66) << run.output;
    EXPECT_TRUE(run.contains("无法读取目录")) << run.output;
    EXPECT_NE(report().string_member("error").value_or("").find("gone"), std::string::npos);
    EXPECT_FALSE(report().find("ok")->boolean());
}

} // namespace
} // namespace quevra::test
