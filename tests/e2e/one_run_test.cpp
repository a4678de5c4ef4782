// One run at a time per working folder: two runs of the same user would share
// its checkpoints and confirm a file twice. A second run is refused at once;
// a run that died never keeps the next one from starting.
#include "run_fixture.h"

#include "platform/paths.h"
#include "platform/process.h"

#include <atomic>
#include <thread>

namespace quevra::test {
namespace {

class OneRun : public RunFixture {
  protected:
    UploaderOptions reporting() { return options({"--report", report_file().string()}); }

    std::map<std::string, int> confirmed_per_file() {
        std::map<std::string, int> n;
        for (const auto& c : confirmations(standin_))
            ++n[c.fields.at("origin_filename")];
        return n;
    }
};

TEST_F(OneRun, ASecondRunOnTheSameFolderIsRefusedAtOnceAndNothingIsConfirmedTwice) {
    for (int i = 0; i < 6; ++i)
        write_random(folder_ / ("r" + std::to_string(i) + ".mp3"), 300'000, 70 + i);
    // Slow confirmations keep the first run going while the second tries.
    fault("callback", "slow:1500");
    std::atomic<bool> logged_in{false};
    UploaderOptions first_options = reporting();
    first_options.on_line = [&](const std::string& l) {
        if (l.rfind("登录成功", 0) == 0) logged_in = true;
    };
    UploaderRun first;
    std::thread first_run([&] { first = run_uploader(standin_, first_options); });
    while (!logged_in)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    UploaderOptions second_options = options();
    second_options.timeout = std::chrono::seconds(30);
    const UploaderRun second = run_uploader(standin_, second_options);
    first_run.join();

    EXPECT_EQ(second.exit_code, 75) << second.output;
    EXPECT_EQ(second.output, "另一个传输正在使用工作目录 " +
                                 platform::utf8_of(uploader_working_folder(standin_)) +
                                 ", 同一时间只能运行一个传输, 请等它结束后再开始\n")
        << "one line, before any login";
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_EQ(confirmed_per_file(), (std::map<std::string, int>{{"r0.mp3", 1},
                                                                {"r1.mp3", 1},
                                                                {"r2.mp3", 1},
                                                                {"r3.mp3", 1},
                                                                {"r4.mp3", 1},
                                                                {"r5.mp3", 1}}));

    // The folder is free again once the first run has ended.
    fault("callback", "none");
    const UploaderRun third = run_uploader(standin_, reporting());
    ASSERT_EQ(third.exit_code, 0) << third.output;
    for (const auto& [file, outcome] : outcomes())
        EXPECT_EQ(outcome, "already_known") << file;
    EXPECT_EQ(confirmations(standin_).size(), 6u);
}

TEST_F(OneRun, ARunThatWasKilledDoesNotKeepTheNextFromStarting) {
    for (int i = 0; i < 3; ++i)
        write_random(folder_ / ("k" + std::to_string(i) + ".mp3"), 4000, 80 + i);
    fault("callback", "hang");
    std::atomic<long> pid{-1};
    UploaderOptions killed = options();
    killed.on_start = [&](long p) { pid = p; };
    killed.on_line = [&](const std::string& l) {
        if (l.rfind("登录成功", 0) == 0) platform::terminate_process(pid.load(), true);
    };
    const UploaderRun first = run_uploader(standin_, killed);
    EXPECT_EQ(first.exit_code, kKilledStatus) << "killed\n" << first.output;

    fault("callback", "none");
    const UploaderRun next = run_uploader(standin_, reporting());
    ASSERT_EQ(next.exit_code, 0) << next.output;
    EXPECT_EQ(outcomes().size(), 3u);
    EXPECT_EQ(confirmations(standin_).size(), 3u);
}

} // namespace
} // namespace quevra::test
