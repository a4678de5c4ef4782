// The offline detector and the correction step on real clips of the fixture
// face turned four ways: the detected angle turns the face upright, and the
// re-encoded file follows the orientation table.
#include "core/workerMessages.h"
#include "face_clips.h"
#include "media/extractFrame.h"
#include "media/getWidthHeight.h"
#include "media/local_face_detector.h"
#include "media/picPosition.h"
#include "pipeline/autoRotate.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quevra {
namespace {

namespace fs = std::filesystem;
using media::test::TempDir;
using orientation_test::make_turned_face_clip;

// The lambda runs on the first call and its result stays in a function-local static, so the tests
// here share one const detector instead of creating one apiece. Creation happens inside a running
// test, which lets EXPECT_TRUE report its error there.
const media::LocalFaceDetector& detector() {
    static const auto d = [] {
        auto made = media::LocalFaceDetector::create();
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }();
    return *d;
}

// The two angles use opposite senses. A face turned 90 clockwise needs a counter-clockwise turn of
// 90, which as a clockwise orientation is 360 - 90 = 270; a face turned 270 is detected as -90 and
// gives orientation 90.
struct TurnCase {
    int clockwise; // how the clip's face is turned
    int detected;  // counter-clockwise turn that stands it upright
    int orientation;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << "turned " << c.clockwise << " cw";
}

class TurnedFace : public testing::TestWithParam<TurnCase> {};

TEST_P(TurnedFace, PictureGivesTheTurnThatStandsTheFaceUpright) {
    TempDir dir;
    const auto picture = orientation_test::make_turned_face_picture(dir, GetParam().clockwise);
    const auto findings = detector().detect(picture);
    ASSERT_TRUE(findings) << findings.error();
    EXPECT_EQ(findings->face_count, 1);
    EXPECT_EQ(media::picPosition(detector(), picture), GetParam().detected);
}

TEST_P(TurnedFace, CorrectionReencodesTheClipUprightInTheWorkingFolder) {
    const TurnCase c = GetParam();
    TempDir dir;
    const fs::path work = dir.path() / "zeb";
    fs::create_directories(work);
    const std::string clip = make_turned_face_clip(dir, c.clockwise);
    const media::Size measured = media::get_width_height(clip);

    QueueStore store;
    pipeline::WorkerContext ctx{store, 9, [](long) {}};
    fileStructure r;
    r.fileName = clip;
    // Starts true, so the check below also fails if the replaced step is never called. A call
    // clears it before looking for a .jpg, so it describes the last attempt.
    bool frame_left_at_reencode = true;
    auto steps = pipeline::CorrectionSteps::real();
    // The real function is copied out before the member is replaced. The lambda calls this copy;
    // calling steps.reencode from inside it would call itself without end.
    const auto reencode = steps.reencode;
    steps.reencode = [&](const std::string& in, const std::string& out, int angle, int cpus,
                         int max_side, const std::string& bitrate) {
        frame_left_at_reencode = false;
        for (const auto& e : fs::directory_iterator(work))
            if (e.path().extension() == ".jpg") frame_left_at_reencode = true;
        return reencode(in, out, angle, cpus, max_side, bitrate);
    };
    ASSERT_TRUE(pipeline::autoRotate(ctx, r, platform::utf8_of(work), detector(), 2, steps));

    EXPECT_FALSE(frame_left_at_reencode);
    EXPECT_EQ(r.orientation, c.orientation);
    ASSERT_TRUE(r.rotated_file_name);
    // A record names files in UTF-8, as the media functions take them.
    const std::string reencoded = *r.rotated_file_name;
    const fs::path out = platform::path_from_utf8(reencoded);
    EXPECT_EQ(out.parent_path(), work);
    EXPECT_EQ(out.extension(), ".mp4");
    EXPECT_EQ(r.file_size, static_cast<std::int64_t>(fs::file_size(out)));
    // A quarter turn swaps the sides and a half turn keeps them: a clip of 640 by 360 turned 90
    // must come out 360 by 640, and one turned 180 stays 640 by 360.
    const bool quarter = c.clockwise == 90 || c.clockwise == 270;
    const media::Size turned = quarter ? media::Size{measured.height, measured.width} : measured;
    EXPECT_EQ(media::get_width_height(reencoded), turned);

    // The face in the new video stands upright.
    const std::string frame = dir.file("check.jpg");
    ASSERT_TRUE(media::extract_random_frame(reencoded, frame, 1920));
    EXPECT_EQ(media::picPosition(detector(), frame), 0);
    EXPECT_TRUE(fs::exists(clip)) << "the scanned file is never changed";
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedFace,
                         testing::Values(TurnCase{0, 0, 0}, TurnCase{90, 90, 270},
                                         TurnCase{180, 180, 180}, TurnCase{270, -90, 90}),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs them unique within the suite. The clockwise turns are not
                             // negative, so no minus sign gets in.
                             return "cw" + std::to_string(info.param.clockwise);
                         });

// Two people in one picture, each turned on its own. Where they disagree the
// mean of their turns is a turn neither shows (0 and 180 average to 90); the
// local detector then turns nothing.
TEST(LocalDetector, FacePairTurnsOnlyWhereBothAgree) {
    struct Case {
        int left, right; // clockwise turns of the two faces
        int detected;
    };
    // For 90 and 270 the single turns are 90 and -90, whose mean is 0. Averaging would call that
    // pair upright, so -1 here shows that the mean was not used.
    const Case cases[] = {{180, 180, 180}, {90, 90, 90}, {0, 180, -1}, {90, 270, -1}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string picture = dir.file("pair.jpg");
        // Both halves come from one picture scaled to a 400 by 400 square: hstack needs inputs of
        // equal height, and a square keeps its height under a quarter turn.
        media::test::run_ffmpeg("-i " + orientation_test::astronaut() +
                                " -filter_complex '[0]scale=400:400,split[a][b];[a]" +
                                orientation_test::turn_filter(c.left) + "[l];[b]" +
                                orientation_test::turn_filter(c.right) +
                                "[r];[l][r]hstack' -q:v 3 " + media::test::shell_path(picture));
        const auto findings = detector().detect(picture);
        ASSERT_TRUE(findings) << findings.error();
        EXPECT_EQ(findings->face_count, 2) << c.left << " and " << c.right;
        EXPECT_EQ(media::picPosition(detector(), picture), c.detected)
            << c.left << " and " << c.right;
    }
}

TEST(FacelessClip, GivesMinusOneAndAnUnturnedReencode) {
    TempDir dir;
    const std::string clip = orientation_test::make_faceless_clip(dir);
    QueueStore store;
    pipeline::WorkerContext ctx{store, 9, [](long) {}};
    fileStructure r;
    r.fileName = clip;
    ASSERT_TRUE(pipeline::autoRotate(ctx, r, platform::utf8_of(dir.path()), detector(), 2));

    EXPECT_EQ(r.orientation, -1);
    ASSERT_TRUE(r.rotated_file_name);
    EXPECT_NE(*r.rotated_file_name, clip);
    // The parentheses around the expected size are needed: the preprocessor does not treat braces
    // as grouping, so the comma in {400, 240} would otherwise split the macro's arguments.
    EXPECT_EQ(media::get_width_height(*r.rotated_file_name), (media::Size{400, 240}));
    std::vector<std::string> posted;
    while (auto item = store.take(QueueId::messageQueue))
        posted.push_back(*item->value);
    EXPECT_EQ(posted, (std::vector<std::string>{messages::autoRotateStarted(9, clip),
                                                messages::autoRotateDone(9, clip)}));
}

TEST(LocalDetector, UnreadablePictureIsAFailureNotAThrow) {
    TempDir dir;
    const std::string junk = dir.file("junk.jpg");
    // The -f wav option fixes the container whatever the name says, so junk.jpg exists but holds
    // sound and no picture. It fails in decoding, while missing.jpg covers a path with no file
    // behind it.
    media::test::run_ffmpeg("-f lavfi -i anullsrc -t 0.1 -f wav " + media::test::shell_path(junk));
    EXPECT_FALSE(detector().detect(junk));
    EXPECT_FALSE(detector().detect(dir.file("missing.jpg")));
    EXPECT_EQ(media::picPosition(detector(), junk), -1);
}

} // namespace
} // namespace quevra
