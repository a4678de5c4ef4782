/*
 * Checks that upload records, path entries and run parameters survive the trip to JSON and back,
 * and that the readers refuse text they cannot represent exactly. The builders scanned() and
 * plain_run() supply known good values; a test adjusts some fields, writes them with to_json and
 * compares what the matching reader returns. Readers hand back a value or an error. The run
 * parameter refusals are made by editing the text of a good message, so they depend on the
 * writer's exact spelling, spacing and member order.
 */
#include "core/fileStructure.h"
#include "core/pathStructure.h"
#include "core/run_params.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

// Leaves raw_md5, orientation and call_back unset, which the first round trip relies on. Fields
// set to zero are present, not absent: a duration of 0.0 is still a value.
fileStructure scanned() {
    fileStructure r;
    r.fileName = "/data/活动/a b.mp4";
    // The flag marks a numeric id: true is written as bare digits in the JSON.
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
    // Searching for the bare name also catches a member written as null, so an unset field must
    // leave no key at all.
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
    // Above 2^32 (4294967296), so a size squeezed through 32 bits would come back different.
    r.file_size = 5'000'000'000LL;
    r.fps = 30;
    // Needs 17 significant digits; printed with six decimals it would read back as 10.01, another
    // double.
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

// The numeric cases sit just past a limit: 2147483648 is 2^31, -2147483649 is one below the 32-bit
// minimum, 9223372036854775808 is 2^63, and 1e400 is beyond the largest double. They are
// well-formed JSON, so the refusal has to come from the field's range.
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
    // This tests whether there is a value, not whether it is zero: 正片 maps to 0 and still counts
    // as found.
    EXPECT_FALSE(media_type_of("视频"));
    EXPECT_FALSE(media_type_of(""));

    const pathStructure p{"C:/素材 1", 12, "花絮"};
    EXPECT_EQ(path_structure_from_json(to_json(p)).value(), p);
}

// The refusal tests search for these values as JSON text, such as "create":3, so a change here
// must be repeated there. The watch fields, upload_limit and files stay at their defaults for the
// same reason.
RunParams plain_run() {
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
    return p;
}

// Worker counts arrive with the parameters: one of 2^32 + 3 must not start three.
TEST(RunParams, RoundTripsAndRefusesCountsThatDoNotFit) {
    const RunParams p = plain_run();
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
            // Keeps the key up to its colon and swaps the number: "create":3 with -1 becomes
            // "create":-1, still valid JSON.
            bad.replace(bad.find(f), f.size(), f.substr(0, f.find(':') + 1) + value);
            EXPECT_FALSE(run_params_from_json(bad)) << field << " " << value;
        }
    }
}

// A live event's run and a retry of chosen files carry fields a plain run
// leaves out; each arrives as sent.
TEST(RunParams, OptionalFieldsRoundTrip) {
    RunParams p = plain_run();
    p.watch = true;
    p.watch_settle_seconds = 9;
    p.upload_limit = 5'000'000'000ULL;
    p.files = {"/data/活动/a.mp4", "/data/活动/b c.jpg"};
    const auto back = run_params_from_json(to_json(p));
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->watch);
    EXPECT_EQ(back->watch_settle_seconds, 9);
    EXPECT_EQ(back->upload_limit, 5'000'000'000ULL);
    EXPECT_EQ(back->files, p.files);

    const auto plain = run_params_from_json(to_json(plain_run()));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->watch);
    // Compared with the RunOptions default instead of a literal; the refusal table further down
    // spells that default as 5.
    EXPECT_EQ(plain->watch_settle_seconds, RunOptions{}.watch_settle_seconds);
    EXPECT_EQ(plain->upload_limit, 0u);
    EXPECT_TRUE(plain->files.empty());
}

// Each field replaced (or, with an empty replacement, left out) in an
// otherwise good message: the worker refuses the message rather than run with
// a default in its place.
TEST(RunParams, RefusesAMissingOrMalformedField) {
    RunParams p = plain_run();
    // Gives the files cases a non-empty list to find and replace.
    p.files = {"/data/活动/a.mp4"};
    const std::string json = to_json(p);
    // Replacements keep the message well-formed. Removing a member takes its trailing comma along,
    // and the pathList case puts a 1 before a good entry, so one bad element must sink the whole
    // message.
    const struct {
        const char* field;
        const char* replacement;
    } cases[] = {
        {"\"tel\":\"13800138000\",", ""},
        {"\"tmpPath\":\"/home/u/Desktop/zeb\",", ""},
        {"\"activity_id\":202,", ""},
        {"\"activity_id\":202", "\"activity_id\":\"202\""},
        {"\"autoRotate\":true", "\"autoRotate\":1"},
        {"\"uid\":10001", "\"uid\":[10001]"},
        {"\"watch\":false", "\"watch\":\"no\""},
        {"\"watch_settle_seconds\":5", "\"watch_settle_seconds\":-5"},
        {"\"upload_limit\":0", "\"upload_limit\":-1"},
        {"\"files\":[\"/data/活动/a.mp4\"]", "\"files\":\"/data/活动/a.mp4\""},
        {"\"files\":[\"/data/活动/a.mp4\"]", "\"files\":[7]"},
        {"\"pathList\":[", "\"pathList\":[1,"},
    };
    // The unedited message must parse, or the refusals below would prove nothing about the edits.
    ASSERT_TRUE(run_params_from_json(json));
    for (const auto& c : cases) {
        std::string bad = json;
        const auto at = bad.find(c.field);
        ASSERT_NE(at, std::string::npos) << c.field << " in " << json;
        bad.replace(at, std::string(c.field).size(), c.replacement);
        EXPECT_FALSE(run_params_from_json(bad)) << bad;
    }
}

} // namespace
} // namespace quevra
