// Whole runs under faults of the peers: every run ends, every file is either
// stored byte-identical and confirmed or reported as given up, and nothing is
// confirmed that is not stored.
#include "run_fixture.h"

#include <thread>

namespace quevra::test {
namespace {

class FaultRun : public RunFixture {
  protected:
    // (part, status) of every object-storage request so far.
    std::vector<std::pair<int, int>> oss_parts() {
        // A request cut off in the middle of its body appears here with status -1, not with an
        // HTTP status.
        std::vector<std::pair<int, int>> out;
        for (const StandinRecord& r : standin_.record())
            out.emplace_back(r.part, r.status);
        return out;
    }

    // Every file of the folder confirmed once and stored byte-identical.
    void expect_all_stored(size_t files) {
        // The two counts catch different mistakes. If one of three files is confirmed twice, the
        // names still number 3 but the confirmations 4; if one is missing, the names drop to 2.
        const auto confirmed = confirmations(standin_);
        std::set<std::string> names;
        for (const auto& c : confirmed)
            names.insert(c.fields.at("origin_filename"));
        EXPECT_EQ(names.size(), files);
        EXPECT_EQ(confirmed.size(), files) << "one confirmation per file";
        expect_stored_byte_identical(confirmed);
    }
};

TEST_F(FaultRun, PartsAnsweredWithErrorsOrCutOffMidBody) {
    // The files must be long enough to have a part 2 and a part 3, since the faults pick parts by
    // number. Each has its own seed because content the backend already knows is not uploaded.
    for (int i = 0; i < 3; ++i)
        write_random(folder_ / ("big" + std::to_string(i) + ".mp3"), 3'300'000, 10 + i);
    standin_.faults("fail_part=2&status=500&drop_part=3&drop_after=4096&times=3");
    const UploaderRun run = run_uploader(standin_, options());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：3/3"));
    int failed = 0, dropped = 0;
    for (const auto& [part, status] : oss_parts()) {
        failed += part == 2 && status == 500;
        dropped += part == 3 && status == -1;
    }
    // Without these two checks the test would also pass if no request had matched the faults.
    EXPECT_GT(failed, 0) << "the faults really happened";
    EXPECT_GT(dropped, 0);
    expect_all_stored(3);
}

class ShortCredentials : public FaultRun {
  protected:
    StandinOptions standin_options() const override {
        StandinOptions o;
        o.extra_args = {"--sts-lifetime", "1"};
        return o;
    }
};

TEST_F(ShortCredentials, ExpiringDuringAnUploadResumesWithFreshOnes) {
    write_random(folder_ / "long.mp3", 6'000'000, 3);
    // The delay stretches the transfer beyond the life of the first credentials; without it the
    // file could be stored before they expire.
    standin_.faults("delay_ms=300");
    const UploaderRun run = run_uploader(standin_, options({"--up-loader", "1"}));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_GE(run.count(",传输失败\n"), 1) << "the credentials did expire mid-upload";
    EXPECT_TRUE(run.contains("传输状态：1/1"));
    // The log line above shows that an attempt failed, the 403 in the storage record shows that
    // refused credentials were behind it.
    int refused = 0;
    for (const auto& [part, status] : oss_parts())
        refused += status == 403;
    EXPECT_GT(refused, 0);
    expect_all_stored(1);
}

TEST_F(FaultRun, SlowBackendStillCompletes) {
    for (int i = 0; i < 3; ++i)
        write_random(folder_ / ("s" + std::to_string(i) + ".mp3"), 5000, 20 + i);
    // The slow answers have to be waited for. A callback given up too early and sent again could
    // show up as a second confirmation, which the last check rejects.
    fault("checkmd5", "slow:1500");
    fault("sts", "slow:1500");
    fault("callback", "slow:1500");
    const UploaderRun run = run_uploader(standin_, options());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：3/3"));
    expect_all_stored(3);
}

TEST_F(FaultRun, ConfirmationsThatFailAreRepeatedUntilAnswered) {
    write_random(folder_ / "c.mp3", 5000, 30);
    fault("callback", "drop");
    // Counts upload starts so that the thread is launched at the first one only; assigning a new
    // jthread would first stop and join the old one.
    int started = 0;
    // Joined when the test ends, however it ends.
    std::jthread answerLater;
    UploaderOptions o = options();
    o.on_line = [&](const std::string& line) {
        // Let a few sendings go unanswered, then answer.
        if (line.ends_with(",开始传输") && ++started == 1) {
            // The wait runs in its own thread so that the callback returns at once. With one
            // sending a second, 2500 ms leaves room for about three unanswered ones, and the test
            // asks for at least two.
            answerLater = std::jthread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                fault("callback", "none");
            });
        }
    };
    const UploaderRun run = run_uploader(standin_, o);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：1/1"));
    EXPECT_EQ(run.count(",开始传输\n"), 1) << "the upload is not repeated, only its confirmation";
    expect_all_stored(1);
    // Each request is one line of the record file, so both texts must be found in the same line
    // for it to count as an unanswered confirmation.
    std::istringstream record(read_file(standin_.record_file()));
    int unanswered = 0;
    for (std::string line; std::getline(record, line);)
        unanswered += line.find("uploadCallback") != std::string::npos &&
                      line.find("\"fault\":\"drop\"") != std::string::npos;
    EXPECT_GE(unanswered, 2) << "sent again, once a second, while no answer came";
}

TEST_F(FaultRun, FiveHundredFiles) {
    // Size and seed both change with i, so no two files share content and none is skipped as
    // already known.
    for (int i = 0; i < 500; ++i)
        write_random(folder_ / ("n" + std::to_string(i) + ".mp3"), 2000 + i, 1000 + i);
    UploaderOptions o = options();
    o.timeout = std::chrono::seconds(300);
    const UploaderRun run = run_uploader(standin_, o);
    // Shows at most the last 4000 bytes of a long log. The size is compared first because the
    // subtraction is unsigned: for a shorter log it would wrap round and substr would throw.
    ASSERT_EQ(run.exit_code, 0) << run.output.substr(
        run.output.size() > 4000 ? run.output.size() - 4000 : 0);
    EXPECT_TRUE(run.contains("传输状态：500/500"));
    expect_all_stored(500);
}

} // namespace
} // namespace quevra::test
