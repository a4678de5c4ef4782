// The decisions around the media steps: the pose averaging and bands, the
// orientation table, the detector chosen by the settings, and the correction
// step's order, messages and retry limit with the media work replaced.
#include "core/workerMessages.h"
#include "media/local_face_detector.h"
#include "media/picPosition.h"
#include "pipeline/autoRotate.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quevra {
namespace {

namespace fs = std::filesystem;

// Builds findings with three pose values per face, the roll last. The first two are fixed,
// non-zero and unequal, so code that reads the wrong position gets a wrong mean. faces({80, 100})
// gives a count of 2 and the list -7.5, 3.25, 80, -7.5, 3.25, 100. The weights stay empty.
media::FaceFindings faces(std::vector<double> rolls) {
    media::FaceFindings f;
    f.face_count = static_cast<int>(rolls.size());
    for (double r : rolls)
        f.pose_list.insert(f.pose_list.end(), {-7.5, 3.25, r});
    return f;
}

TEST(PicPositionBands, MeanOfTheThirdPoseValueMapsToItsBand) {
    struct Case {
        std::vector<double> rolls;
        int angle;
    };
    // A whole-degree bound belongs to the band nearer zero: 45 gives 0 and 46 gives 90, 135 gives
    // 90 and 136 gives 180. Rolls are averaged as plain numbers without wrapping, so 170 and -170
    // give 0 although both faces are nearly upside down, and 350 stays in the 270 band instead of
    // returning to 0.
    const Case cases[] = {
        {{10}, 0},
        {{-100}, -90},
        {{200}, 180},
        {{-300}, -270},
        {{80, 100}, 90},
        {{170, -170}, 0},
        {{45}, 0},
        {{-45}, 0},
        {{46}, 90},
        {{135}, 90},
        {{136}, 180},
        {{225}, 180},
        {{226}, 270},
        {{315}, 270},
        {{-46}, -90},
        // Means between two whole-degree bounds go to the nearer band centre.
        {{45.5}, 90},
        {{-45.5}, -90},
        {{135.5}, 180},
        {{225.5}, 270},
        {{45, 46}, 90},
        {{350}, 270},
    };
    for (const auto& c : cases) {
        std::string label;
        for (double r : c.rolls)
            label += std::to_string(r) + " ";
        EXPECT_EQ(media::angle_from_findings(faces(c.rolls)), c.angle) << label;
    }
}

TEST(PicPositionBands, NoFaceOrTooShortPoseListFails) {
    EXPECT_EQ(media::angle_from_findings(faces({})), -1);
    // Two faces need six pose values; dropping the last leaves five while the count still says 2.
    // The answer must be -1 for the whole picture, not the mean of the one complete face. No band
    // yields -1, as the bands are multiples of 90.
    media::FaceFindings short_list = faces({90, 90});
    short_list.pose_list.pop_back(); // the second face's roll is missing
    EXPECT_EQ(media::angle_from_findings(short_list), -1);
    // Only the roll of each face counts, whatever yaw and pitch say.
    EXPECT_EQ(media::angle_from_findings({1, {170, 170, 0}, {}}), 0);
}

// Weights run parallel to the faces: the weight at index i belongs to the i-th group of three pose
// values. Yaw and pitch are zero because these cases depend on roll and weight alone.
media::FaceFindings weighted(std::vector<std::pair<double, double>> roll_weight) {
    media::FaceFindings f;
    f.face_count = static_cast<int>(roll_weight.size());
    for (auto [roll, weight] : roll_weight) {
        f.pose_list.insert(f.pose_list.end(), {0, 0, roll});
        f.weights.push_back(weight);
    }
    return f;
}

// The local detector's quarter turns are decided by the heaviest turn, and
// only with a clear margin; the mean would turn pictures nobody saw turned.
TEST(StrongestTurn, HeaviestTurnWinsOnlyWithAClearMargin) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> faces; // roll, weight
        int mean;                                     // what averaging gives
        int vote;
    };
    // The two margin rows fix the limit from both sides: against 0.9, a rival weight of 0.45 still
    // lets the winner through and 0.46 does not. Weights are summed per turn first, so two faces
    // of 0.5 at -90 stand as 1.0 against 0.45. The mean of that row is (-90 - 90 + 0) / 3 = -60,
    // which falls in the -90 band.
    const Case cases[] = {
        {"one face", {{180, 0.9}}, 180, 180},
        {"a face at 180 and a weak false hit at 0", {{180, 0.95}, {0, 0.3}}, 90, 180},
        {"two faces at 90 and -90, equally sure", {{90, 0.9}, {-90, 0.9}}, 0, -1},
        {"two faces at 90 and -90, one far surer", {{90, 0.9}, {-90, 0.4}}, 0, 90},
        {"just under the margin", {{90, 0.9}, {0, 0.46}}, 0, -1},
        {"exactly at the margin", {{90, 0.9}, {0, 0.45}}, 0, 90},
        {"votes add up per turn", {{-90, 0.5}, {-90, 0.5}, {0, 0.45}}, -90, -90},
        {"negative weights count as none", {{0, 0.8}, {180, -5}}, 90, 0},
    };
    for (const auto& c : cases) {
        const auto f = weighted(c.faces);
        EXPECT_EQ(media::angle_from_findings(f), c.mean) << c.what;
        EXPECT_EQ(media::angle_by_strongest_turn(f), c.vote) << c.what;
    }
    EXPECT_EQ(media::angle_by_strongest_turn(weighted({})), -1);
    media::FaceFindings unweighted = faces({90});
    EXPECT_EQ(media::angle_by_strongest_turn(unweighted), -1) << "no weights, no vote";
}

TEST(OrientationTable, ClockwiseRotationForEachDetection) {
    // Apart from -1, the orientation is the detected counter-clockwise turn negated and brought
    // into 0 to 359: 90 gives 270, and -270 gives 270 as well. The failure value -1 passes through
    // as the orientation but becomes 0 as the re-encode angle, so it is not taken for a turn of
    // one degree.
    const std::pair<int, int> table[] = {{0, 0},      {90, 270}, {-90, 90},   {180, 180},
                                         {-180, 180}, {270, 90}, {-270, 270}, {-1, -1}};
    for (auto [detected, orientation] : table) {
        EXPECT_EQ(pipeline::orientation_for(detected), orientation) << detected;
        EXPECT_EQ(pipeline::reencode_angle(detected), detected == -1 ? 0 : detected);
    }
}

TEST(DetectorChoice, LocalByDefaultCloudOnlyWithKeys) {
    const test::TempFolder dir("quevra-choice");
    const fs::path file = dir / "settings.conf";
    // Values go through a saved file and back, so the choice is made from settings as they are
    // really loaded. The calls share one path: the cloud case without keys follows one that stored
    // keys, and holds only if save replaces what the file held before.
    auto load = [&](std::map<std::string, std::string> values) {
        EXPECT_TRUE(Settings::save(file, values));
        auto s = Settings::load(file);
        EXPECT_TRUE(s) << s.error();
        return media::make_face_detector(*s);
    };
    auto local = load({});
    ASSERT_TRUE(local) << local.error();
    EXPECT_STREQ((*local)->name(), "local");

    auto cloud = load({{"detector", "cloud"},
                       {"face_access_key_id", "LTAI5tQvStandinFaceKey01"},
                       {"face_access_key_secret", "QvStandinFaceSecret00000000001"}});
    ASSERT_TRUE(cloud) << cloud.error();
    EXPECT_STREQ((*cloud)->name(), "cloud");

    EXPECT_FALSE(load({{"detector", "cloud"}})) << "cloud without keys";
    // The cascade path is checked when the detector is made, so a wrong setting shows up here and
    // not at the first picture.
    EXPECT_FALSE(load({{"face_cascade", (dir / "missing.xml").string()}}));
}

// ---- The correction step with the media work replaced ----

class FixedDetector : public media::FaceDetector {
  public:
    // The default rule is the mean because faces() supplies no weights, and the strongest-turn
    // rule answers -1 without them.
    explicit FixedDetector(media::FaceFindings f, Decision rule = Decision::mean_roll)
        : findings_(std::move(f)), rule_(rule) {}
    Decision decision() const override { return rule_; }
    Expected<media::FaceFindings> detect(const std::string& picture) const override {
        seen_picture = picture;
        // Existence is noted at the moment of the call, since the correction step deletes the
        // frame afterwards and a later look could not tell whether it had been there.
        picture_existed = fs::exists(picture);
        return findings_;
    }
    const char* name() const override { return "fixed"; }
    // Mutable because detect() is const in the interface. Both fields describe the latest call,
    // and an empty path means detect() was not called.
    mutable std::string seen_picture;
    mutable bool picture_existed = false;

  private:
    media::FaceFindings findings_;
    Decision rule_;
};

TEST(StrongestTurn, PicPositionDecidesAsTheDetectorSays) {
    // These findings separate the two rules: the mean of 180 and 0 is 90, while the weights 0.95
    // and 0.3 favour 180. No frame.jpg is needed, as the fixed detector does not read the picture.
    const auto findings = weighted({{180, 0.95}, {0, 0.3}});
    EXPECT_EQ(media::picPosition(FixedDetector(findings), "frame.jpg"), 90);
    EXPECT_EQ(
        media::picPosition(FixedDetector(findings, media::FaceDetector::Decision::strongest_turn),
                           "frame.jpg"),
        180);
    auto local = media::LocalFaceDetector::create();
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ((*local)->decision(), media::FaceDetector::Decision::strongest_turn);
}

// Member order matters: ctx is built from store, and tmp from scratch, so both sources must be
// declared first. Calls and angles accumulate, which is why a scenario that counts them takes a
// fresh Harness.
struct Harness {
    QueueStore store;
    pipeline::WorkerContext ctx{store, 41, [](long) {}};
    const test::TempFolder scratch{"quevra-rotate"};
    const fs::path tmp = scratch.path();
    fileStructure record;
    int reencode_calls = 0;
    int fail_first = 0;
    std::vector<int> angles;

    Harness() { record.fileName = "/videos/clip one.mov"; }

    // The re-encode function keeps a pointer to this Harness, so neither the returned steps nor a
    // copy of that function may be used after the Harness is gone.
    pipeline::CorrectionSteps steps() {
        pipeline::CorrectionSteps s;
        s.extract_frame = [](const std::string&, const std::string& out, int max_side) {
            EXPECT_EQ(max_side, 1920);
            std::ofstream(out) << "jpeg";
            return true;
        };
        s.reencode = [this](const std::string& in, const std::string& out, int angle, int cpus,
                            int max_side, const std::string& bitrate) {
            EXPECT_EQ(in, "/videos/clip one.mov");
            EXPECT_EQ(cpus, 4);
            EXPECT_EQ(max_side, 1920);
            EXPECT_EQ(bitrate, "1500k");
            angles.push_back(angle);
            // The counter is raised here, before the return line reads it. With fail_first at 2,
            // calls 1 and 2 leave a file holding "part" and return false, and call 3 writes the
            // complete text and returns true. The partial files let a test see whether they are
            // cleaned up.
            std::ofstream(out) << (++reencode_calls <= fail_first ? "part" : "complete video");
            return reencode_calls > fail_first;
        };
        return s;
    }

    bool run(const media::FaceDetector& d) {
        return pipeline::autoRotate(ctx, record, tmp.string(), d, 4, steps());
    }

    // Empties the queue as it reads, so a second call returns just what was posted since the
    // first.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        while (auto item = store.take(QueueId::messageQueue))
            out.push_back(*item->value);
        return out;
    }
};

TEST(AutoRotateStep, OrientationAndAngleFollowTheTable) {
    const std::pair<double, int> rolls[] = {{0, 0},      {90, 270}, {-90, 90},  {180, 180},
                                            {-180, 180}, {270, 90}, {-270, 270}};
    for (auto [roll, orientation] : rolls) {
        Harness h;
        ASSERT_TRUE(h.run(FixedDetector(faces({roll}))));
        EXPECT_EQ(h.record.orientation, orientation) << roll;
        EXPECT_EQ(h.angles, std::vector<int>{static_cast<int>(roll)});
    }
    Harness h;
    ASSERT_TRUE(h.run(FixedDetector(faces({}))));
    EXPECT_EQ(h.record.orientation, -1);
    EXPECT_EQ(h.angles, std::vector<int>{0}) << "a failed detection still re-encodes, unturned";
}

TEST(AutoRotateStep, UniquePathsInTheWorkingFolderAndTheFrameGoneBeforeTheReencode) {
    Harness h;
    FixedDetector detector(faces({90}));
    auto steps = h.steps();
    auto reencode = steps.reencode;
    bool frame_gone = false;
    steps.reencode = [&](const std::string& in, const std::string& out, int a, int c, int m,
                         const std::string& b) {
        // Looked up while the re-encode is starting; a check after autoRotate returns could not
        // tell a frame deleted before the encoding from one deleted after it.
        frame_gone = !fs::exists(detector.seen_picture);
        return reencode(in, out, a, c, m, b);
    };
    ASSERT_TRUE(pipeline::autoRotate(h.ctx, h.record, h.tmp.string(), detector, 4, steps));

    EXPECT_TRUE(detector.picture_existed);
    EXPECT_TRUE(frame_gone);
    const fs::path frame = detector.seen_picture;
    const fs::path video = *h.record.rotated_file_name;
    EXPECT_EQ(frame.parent_path(), h.tmp);
    EXPECT_EQ(video.parent_path(), h.tmp);
    EXPECT_EQ(frame.extension(), ".jpg");
    EXPECT_EQ(video.extension(), ".mp4");
    EXPECT_NE(frame.stem(), video.stem());
    EXPECT_EQ(h.record.file_size, static_cast<std::int64_t>(fs::file_size(video)));
    EXPECT_EQ(h.messages(),
              (std::vector<std::string>{messages::autoRotateStarted(41, "/videos/clip one.mov"),
                                        messages::autoRotateDone(41, "/videos/clip one.mov")}));
}

TEST(AutoRotateStep, FailedReencodesAreRetriedUpToThreeAttempts) {
    const std::string name = "/videos/clip one.mov";
    for (int failures : {0, 1, 2, 3, 5}) {
        Harness h;
        h.fail_first = failures;
        const bool kept = h.run(FixedDetector(faces({-90})));
        // With the limit at 3, two failures mean min(2 + 1, 3) = 3 attempts and the messages
        // started, failed, failed, done. Five failures also stop after 3 attempts, with three
        // failed messages and then the given-up line in place of done.
        const int attempts = std::min(failures + 1, pipeline::kReencodeAttempts);
        EXPECT_EQ(h.reencode_calls, attempts) << failures;
        std::vector<std::string> expected{messages::autoRotateStarted(41, name)};
        for (int i = 0; i < std::min(failures, pipeline::kReencodeAttempts); ++i)
            expected.push_back(messages::autoRotateFailed(41, name));
        if (failures < pipeline::kReencodeAttempts) {
            ASSERT_TRUE(kept) << failures;
            expected.push_back(messages::autoRotateDone(41, name));
            EXPECT_TRUE(fs::exists(*h.record.rotated_file_name));
        } else {
            EXPECT_FALSE(kept) << failures;
            expected.push_back(pipeline::autoRotateGivenUp(41, name));
            EXPECT_TRUE(fs::is_empty(h.tmp)) << "partial video left behind";
            EXPECT_FALSE(h.record.rotated_file_name);
            EXPECT_EQ(messages::classify(expected.back()).kind, messages::Kind::Log);
        }
        EXPECT_EQ(h.messages(), expected) << failures;
    }
}

TEST(AutoRotateStep, FailedCaptureDropsTheRecordWithALogLine) {
    Harness h;
    auto steps = h.steps();
    steps.extract_frame = [](const std::string&, const std::string& out, int) {
        std::ofstream(out) << "half a pict"; // what a failed save may leave
        return false;
    };
    FixedDetector detector(faces({0}));
    EXPECT_FALSE(pipeline::autoRotate(h.ctx, h.record, h.tmp.string(), detector, 4, steps));
    const auto msgs = h.messages();
    // Fatal on a wrong count, because the next lines index msgs[0].
    ASSERT_EQ(msgs.size(), 1u) << "no P9: the correction never started";
    EXPECT_EQ(msgs[0], pipeline::autoRotateNoFrame(h.ctx.pid, *h.record.fileName));
    EXPECT_EQ(messages::classify(msgs[0]).kind, messages::Kind::Log);
    EXPECT_EQ(h.reencode_calls, 0);
    EXPECT_TRUE(detector.seen_picture.empty()) << "no detection without a frame";
    // The capture wrote half a file before failing, so an empty folder shows that the step removes
    // the frame on this path too.
    EXPECT_TRUE(fs::is_empty(h.tmp));
}

} // namespace
} // namespace quevra
