#include "core/fileStructure.h"
#include "core/pathStructure.h"
#include "core/runParams.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

fileStructure scanned() {
    fileStructure r;
    r.fileName = "/data/活动/a b.mp4";
    r.uid = UserId{"10001", true};
    r.tel = "13800138000";
    r.activity_id = 202;
    r.video_width = 0;
    r.video_height = 0;
    r.duration = 0.0;
    r.point = 7;
    r.media_type = 0;
    r.origin_filename = "a b.mp4";
    r.extension = "mp4";
    r.times = 0;
    return r;
}

TEST(FileStructure, RoundTripsAndAbsentFieldsStayAbsent) {
    const fileStructure r = scanned();
    const std::string json = to_json(r);
    EXPECT_EQ(json.find("raw_md5"), std::string::npos);
    EXPECT_EQ(json.find("orientation"), std::string::npos);
    auto back = file_structure_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    EXPECT_FALSE(back->call_back.has_value());
}

TEST(FileStructure, CompletedRecordKeepsExactValues) {
    fileStructure r = scanned();
    r.raw_md5 = "0123456789abcdef0123456789abcdef";
    r.md5 = "fedcba9876543210fedcba9876543210";
    r.call_back = "http://h/cb?x=1&y=中";
    r.key = "vendra/202/x.mp4";
    r.orientation = -1;
    r.rotated_file_name = "/home/u/Desktop/zeb/1_x.mp4";
    r.file_size = 5'000'000'000LL;
    r.fps = 30;
    r.duration = 10.010000000000002;
    auto back = file_structure_from_json(to_json(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    EXPECT_EQ(*back->duration, 10.010000000000002) << "durations survive bit for bit";
}

TEST(FileStructure, UserIdKeepsItsKind) {
    fileStructure r;
    r.uid = UserId{"u-42", false};
    EXPECT_EQ(file_structure_from_json(to_json(r))->uid, r.uid);
    r.uid = UserId{"12345678901234567890", true}; // wider than 64 bits: digits kept
    EXPECT_NE(to_json(r).find("\"uid\":12345678901234567890"), std::string::npos);
    EXPECT_EQ(file_structure_from_json(to_json(r))->uid, r.uid);
}

TEST(FileStructure, WrongTypesAreRefused) {
    // Counters wider than their field once wrapped: 2^32 + 1 attempts read as 1.
    for (const char* bad : {R"({"times":"1"})", R"({"fileName":3})", R"({"activity_id":1.5})",
                            R"([1,2])", "not json", R"({"times":4294967297})",
                            R"({"media_type":2147483648})", R"({"orientation":-2147483649})",
                            R"({"file_size":9223372036854775808})", R"({"duration":1e400})"})
        EXPECT_FALSE(file_structure_from_json(bad)) << bad;
}

TEST(PathStructure, MediaTypeTableAndRoundTrip) {
    const struct {
        const char* name;
        int type;
    } table[] = {{"正片", 0}, {"片头", 1}, {"片尾", 2}, {"花絮", 3}, {"音频", 4}};
    for (const auto& row : table)
        EXPECT_EQ(media_type_of(row.name), row.type) << row.name;
    EXPECT_FALSE(media_type_of("视频"));
    EXPECT_FALSE(media_type_of(""));

    const pathStructure p{"C:/素材 1", 12, "花絮"};
    EXPECT_EQ(path_structure_from_json(to_json(p)).value(), p);
}

// Worker counts arrive with the parameters: one of 2^32 + 3 must not start three.
TEST(RunParams, RoundTripsAndRefusesCountsThatDoNotFit) {
    RunParams p;
    p.queues = {"/tmp/q/queues.sock", "ab12"};
    p.settings_file = "/home/u/.config/s.conf";
    p.pathList = {{"/data/活动", 7, "正片"}};
    p.uid = UserId{"10001", true};
    p.tel = "13800138000";
    p.activity_id = 202;
    p.tmpPath = "/home/u/Desktop/zeb";
    p.cpuCount = 8;
    p.create = 3;
    p.up_loader = 2;
    p.autoRotate = true;
    const std::string json = to_json(p);
    auto back = run_params_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->create, 3);
    EXPECT_EQ(back->pathList.at(0).file_path, "/data/活动");
    EXPECT_EQ(back->uid, p.uid);

    for (const char* field : {"\"create\":3", "\"up_loader\":2", "\"cpuCount\":8"}) {
        for (const char* value : {"4294967299", "-1", "1.5"}) {
            std::string bad = json;
            const std::string f = field;
            bad.replace(bad.find(f), f.size(), f.substr(0, f.find(':') + 1) + value);
            EXPECT_FALSE(run_params_from_json(bad)) << field << " " << value;
        }
    }
}

} // namespace
} // namespace quevra
