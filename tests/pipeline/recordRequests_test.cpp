/*
 * Checks how a file's record becomes requests to the backend: what the confirmation sends for a
 * field the record lacks, and when the MD5 check refuses to ask at all.
 */
#include "pipeline/recordRequests.h"

#include "utils/query.h"

#include <gtest/gtest.h>

#include <functional>

namespace quevra::pipeline {
namespace {

TEST(RecordRequests, ConfirmationSendsZeroForWhatTheRecordLacks) {
    fileStructure r;
    r.fileName = "/素材/采访 1.m4a";
    r.raw_md5 = "r";
    r.key = "k";
    r.media_type = 3;
    const backend::RunIdentity run{{"10001", true}, "13800138000", 101};
    // Missing numbers go out as 0 and the missing md5 as an empty value, with their names still
    // present. The file name is sent without its folder, its UTF-8 bytes percent-encoded and its
    // space written as a plus.
    EXPECT_EQ(encode_query(backend::confirmationFields(run, confirmed_file(r), {"d", "s"})),
              "uid=10001&activity_id=101&tel=13800138000&raw_md5=r&md5=&key=k"
              "&origin_filename=%E9%87%87%E8%AE%BF+1.m4a&point=0&file_size=0&size=0&media_type=3"
              "&client_info=clinet_info&duration=0&date=d&auth_md5=s&video_width=0&video_height=0"
              "&video_type=1&is_origin=1&fps=0&orientation=0");
}

TEST(RecordRequests, Md5CheckOfAnIncompleteRecordMakesNoRequest) {
    fileStructure full;
    full.uid = UserId{"10001", true};
    full.tel = "13800138000";
    full.activity_id = 101;
    full.raw_md5 = "0123456789abcdef0123456789abcdef";
    full.extension = "mp4";
    // Nothing listens on port 1: a request would fail with "no answer".
    const backend::BackendConfig cfg{"127.0.0.1", 1, "abcdefghijklm", "abc", "0123456789012345"};
    // The complete record gets as far as the network, which shows that the errors below come from
    // the dropped field alone.
    auto unanswered = check_record_md5(cfg, full);
    ASSERT_FALSE(unanswered);
    EXPECT_NE(unanswered.error().find("no answer"), std::string::npos) << unanswered.error();

    const std::function<void(fileStructure&)> drops[] = {
        [](fileStructure& r) { r.uid.reset(); },
        [](fileStructure& r) { r.tel.reset(); },
        [](fileStructure& r) { r.activity_id.reset(); },
        [](fileStructure& r) { r.raw_md5.reset(); },
        [](fileStructure& r) { r.extension.reset(); },
    };
    for (const auto& drop : drops) {
        // A fresh copy each time, so exactly one field is missing.
        fileStructure r = full;
        drop(r);
        auto check = check_record_md5(cfg, r);
        ASSERT_FALSE(check);
        EXPECT_NE(check.error().find("the record lacks"), std::string::npos) << check.error();
    }
}

} // namespace
} // namespace quevra::pipeline
