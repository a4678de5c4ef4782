// The rules both front ends share between the login and a run: which
// activities and points can be chosen, how an id finds one, the working
// folder and the parameters a run's workers receive.
#include "backend/pointList.h"
#include "core/runRequest.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#include <fstream>

namespace quevra {
namespace {

// An answer is of use only if it offers something to choose: an empty list, a text that is no JSON
// and an item without activity_id each give an error.
TEST(OfferedChoices, ActivitiesOfTheLoginAnswer) {
    auto two = offeredActivities(
        R"({"status":0,"result":[{"activity_title":"春季马拉松","activity_id":202.50},)"
        R"({"activity_title":"b","activity_id":7}]})");
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2u);
    // The id keeps its digits as the answer wrote them; a number formatted again from a double
    // could lose the final zero.
    EXPECT_EQ((*two)[0].id_text, "202.50");
    EXPECT_FALSE(offeredActivities(R"({"status":0,"result":[]})")) << "none to offer";
    EXPECT_FALSE(offeredActivities("0123456789A")) << "accepted by the login, no JSON";
    EXPECT_FALSE(offeredActivities(R"({"result":[{"activity_title":"a"}]})"));
}

// The points offered are those before the first faulty item; an incomplete
// list is said but its points stay choosable.
TEST(OfferedChoices, PointsUpToTheFirstFaultyItem) {
    // ids holds the id texts expected from the points that can still be offered, in the order of
    // the answer.
    struct Row {
        const char* answer;
        bool complete;
        std::vector<std::string> ids;
    };
    // complete tells an empty list from an answer that could not be read, since both give no
    // points. In the third row the second item has no point_name, so reading stops after id 1 and
    // the sound item with id 3 is not offered. An id in quotes is a faulty item too.
    const Row rows[] = {
        {R"({"result":[{"point_name":"起点","point_id":1},{"point_name":"终点","point_id":3}]})",
         true,
         {"1", "3"}},
        {R"({"result":[]})", true, {}},
        {R"({"result":[{"point_name":"起点","point_id":1},{"point_id":2},)"
         R"({"point_name":"终点","point_id":3}]})",
         false,
         {"1"}},
        {R"({"result":[{"point_name":"起点","point_id":"1"}]})", false, {}},
        {R"({"a":[]} )", false, {}}, // 10 bytes
        {R"({"status":0,"data":[]})", false, {}},
        {"<html>error</html>", false, {}},
    };
    for (const Row& r : rows) {
        const backend::PointListReading reading = backend::readPoints(r.answer);
        EXPECT_EQ(reading.complete, r.complete) << r.answer;
        std::vector<std::string> ids;
        for (const auto& p : reading.points)
            ids.push_back(p.id_text);
        EXPECT_EQ(ids, r.ids) << r.answer;
    }
}

// Ids are compared as whole numbers and returned as such, so "202.50" and "202" both find the
// third point and give 202. The match covers the whole number: "2" finds neither 21 nor 202.50.
TEST(OfferedChoices, AnIdFindsTheItemAsTheWindowsListsShowIt) {
    const std::vector<backend::Point> points = {
        {"起点", "1"}, {"主舞台", "21"}, {"湖畔", "202.50"}};
    struct Row {
        const char* wanted;
        std::optional<std::int64_t> id;
    };
    const Row rows[] = {
        {"21", 21},           {"1", 1},           {"202.50", 202},
        {"202", 202}, // read as whole numbers
        {"2", std::nullopt},  {"", std::nullopt}, {"abc", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(chosen_id(points, r.wanted), r.id) << "'" << r.wanted << "'";
    EXPECT_FALSE(chosen_id(std::vector<backend::Point>{}, "1")) << "nothing offered";

    EXPECT_TRUE(same_id("202.50", "202.50"));
    EXPECT_TRUE(same_id("202.50", "202"));
    // Without this rule an empty choice would match an item whose id is empty.
    EXPECT_FALSE(same_id("", "")) << "an entry without an id is never chosen";
}

// The numbers all differ, so a value copied into the wrong field of the request fails a
// comparison.
TEST(RunRequest, CarriesTheChoicesAndWhoRunsIt) {
    RunContext context;
    context.queues = QueueAddress{"/run/q/socket", "token-1"};
    // A relative path on purpose: run_request has to resolve it against the current folder of this
    // process.
    context.settingsFile = "relative/settings.conf";
    context.user = LoginUser{UserId{"10001", true}, "张三"};
    context.tel = "13800138000";
    context.tmpPath = "/home/u/Desktop/zeb";
    context.cpuCount = 6;
    RunChoices choices;
    choices.folder = "/media/card/赛道";
    choices.activity_id = 202;
    choices.point = 21;
    choices.video_type = "花絮";
    choices.create = 3;
    choices.up_loader = 4;
    choices.autoRotate = true;
    choices.watch = true;
    choices.watch_settle_seconds = 9;
    choices.upload_limit = 2'500'000;

    const RunParams run = run_request(context, choices);
    EXPECT_EQ(run.queues.socket_path, "/run/q/socket");
    EXPECT_EQ(run.queues.token, "token-1");
    EXPECT_EQ(run.settings_file,
              platform::utf8_of(std::filesystem::current_path() / "relative" / "settings.conf"))
        << "workers start in other folders";
    // Folder, point and video type travel together as one entry of the path list, while the other
    // choices are fields of the run itself.
    ASSERT_EQ(run.pathList.size(), 1u);
    EXPECT_EQ(run.pathList[0], (pathStructure{"/media/card/赛道", 21, "花絮"}));
    EXPECT_EQ(run.uid, (UserId{"10001", true}));
    EXPECT_EQ(run.tel, "13800138000");
    EXPECT_EQ(run.activity_id, 202);
    EXPECT_EQ(run.tmpPath, "/home/u/Desktop/zeb");
    EXPECT_EQ(run.cpuCount, 6);
    EXPECT_EQ(run.create, 3);
    EXPECT_EQ(run.up_loader, 4);
    EXPECT_TRUE(run.autoRotate);
    EXPECT_TRUE(run.watch);
    EXPECT_EQ(run.watch_settle_seconds, 9);
    EXPECT_EQ(run.upload_limit, 2'500'000u);
    EXPECT_TRUE(run.files.empty()) << "a new run lists its folder";
}

// The test makes no Desktop folder first, so prepare_working_folder has to create the parent as
// well. working_folder must name the same path, or the two would disagree about where the work is
// kept.
TEST(WorkingFolder, MadeOwnerOnlyAndLeftAsItIs) {
    const test::TempFolder tmp("quevra-home");
    const std::filesystem::path& home = tmp.path();
    const auto desktop = home / "Desktop";
    auto made = prepare_working_folder(desktop);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, desktop / "zeb");
    EXPECT_EQ(working_folder(desktop), *made);
    EXPECT_FALSE(platform::is_shared_with_others(*made));
#ifndef _WIN32 // Windows has an access list, checked above, instead of mode bits
    // Masking with perms::all keeps special bits such as set-group-ID out of the comparison. A
    // folder needs the owner's execute bit to be entered, hence owner_all and not just read and
    // write.
    EXPECT_EQ(std::filesystem::status(*made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // folder is prepared a second time.
    std::ofstream(*made / "checkpoint") << "kept";
    ASSERT_TRUE(prepare_working_folder(desktop));
    EXPECT_TRUE(std::filesystem::exists(*made / "checkpoint")) << "never emptied";

    // A regular file where the parent folder should be makes creation impossible, and this has to
    // come back as an error result.
    std::ofstream(home / "blocked") << "a file, not a folder";
    EXPECT_FALSE(prepare_working_folder(home / "blocked"));
}

} // namespace
} // namespace quevra
