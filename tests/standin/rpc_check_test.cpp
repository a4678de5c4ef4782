// The face service's check of the older HMAC-SHA1 RPC signature, on the worked
// example the official signer produced (face-detection-vectors.json of the
// peer notes): rebuilt byte for byte, accepted, and refused once changed.

#include "standin/rpc_check.h"

#include <gtest/gtest.h>

#include <functional>

namespace quevra::standin {
namespace {

const std::string kKeyId = "LTAI5tFaceRefTestKey0001";
const std::string kSecret = "FaceRefTestSecret0000000000001";
// The same instant as the Timestamp in vector_query, so a test places the service's clock by
// adding seconds to it.
const std::time_t kSignedAt = 1735689600; // 2025-01-01T00:00:00Z
const std::map<std::string, std::string> kKeys = {{kKeyId, kSecret}};

// The Signature covers these fields and those of vector_form together. Changing a value in either
// list needs a newly computed signature, or the accepting test fails.
RpcParams vector_query() {
    return {{"Action", "DetectFace"},
            {"Format", "json"},
            {"Version", "2019-12-30"},
            {"Timestamp", "2025-01-01T00:00:00Z"},
            {"SignatureNonce", "3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b"},
            {"SignatureMethod", "HMAC-SHA1"},
            {"SignatureVersion", "1.0"},
            {"AccessKeyId", kKeyId},
            {"Signature", "VfhDX8U/OI5tmHnQg07T54KcOsI="}};
}

RpcParams vector_form() {
    return {{"ImageURL",
             "http://127.0.0.1:8080/facebody/20250101/0b8f0c36-6a43-4a4b-9e53-2f1e8c8f4f10"},
            {"Landmark", "false"},
            {"MaxFaceNumber", "5"},
            {"Pose", "true"},
            {"Quality", "false"}};
}

TEST(RpcSignature, RebuildsTheWorkedExampleAndAcceptsIt) {
    RpcParams all = vector_query();
    const RpcParams form = vector_form();
    // The form is appended after the query, yet the expected string has ImageURL between Format
    // and Landmark and no Signature: the function has to sort by name and leave the signature
    // itself out.
    all.insert(all.end(), form.begin(), form.end());
    // Values are percent-encoded twice and the separators once: the colon in the timestamp becomes
    // %3A and then %253A, while = and & become %3D and %26.
    EXPECT_EQ(
        rpc_string_to_sign("POST", all),
        "POST&%2F&AccessKeyId%3DLTAI5tFaceRefTestKey0001%26Action%3DDetectFace%26Format%3Djson%"
        "26ImageURL%3Dhttp%253A%252F%252F127.0.0.1%253A8080%252Ffacebody%252F20250101%252F0b8f0c36-"
        "6a43-4a4b-9e53-2f1e8c8f4f10%26Landmark%3Dfalse%26MaxFaceNumber%3D5%26Pose%3Dtrue%"
        "26Quality%3Dfalse%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%"
        "3D3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b%26SignatureVersion%3D1.0%26Timestamp%3D2025-01-01T00%"
        "253A00%253A00Z%26Version%3D2019-12-30");
    EXPECT_TRUE(is_rpc_signed(vector_query()));
    // Both ends of the window count as inside: 15 * 60 is exactly the 900 seconds passed as the
    // last argument, whether the clock is behind or ahead.
    for (long offset : {-15 * 60L, 0L, 15 * 60L}) {
        const auto r =
            check_rpc("POST", vector_query(), vector_form(), kKeys, kSignedAt + offset, 900);
        ASSERT_TRUE(r.accepted) << offset << ": " << r.refusal.code;
        EXPECT_EQ(r.accepted->access_key_id, kKeyId);
        EXPECT_EQ(r.accepted->nonce, "3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b");
        EXPECT_EQ(r.accepted->action, "DetectFace");
        EXPECT_EQ(r.accepted->version, "2019-12-30");
    }
}

struct Change {
    const char* name;
    std::function<void(std::string& method, RpcParams& query, RpcParams& form)> apply;
    int status;
    const char* code;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Change.
// A failing case is then printed by its name.
void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

// A name that is not in the list changes nothing, which would leave a valid request and fail the
// case at ASSERT_FALSE.
void set(RpcParams& p, const std::string& name, const std::string& value) {
    for (auto& f : p)
        if (f.first == name) f.second = value;
}

void drop(RpcParams& p, const std::string& name) {
    std::erase_if(p, [&](const auto& f) { return f.first == name; });
}

class RpcRefuses : public ::testing::TestWithParam<Change> {};

TEST_P(RpcRefuses, WithTheServiceCode) {
    std::string method = "POST";
    RpcParams query = vector_query();
    RpcParams form = vector_form();
    GetParam().apply(method, query, form);
    // One minute after signing is well inside the window, so age cannot be the cause of a refusal
    // here.
    const auto r = check_rpc(method, query, form, kKeys, kSignedAt + 60, 900);
    ASSERT_FALSE(r.accepted);
    EXPECT_EQ(r.refusal.status, GetParam().status);
    EXPECT_EQ(r.refusal.code, GetParam().code) << r.refusal.message;
    // The message must not repeat the string to sign, which starts this way for a POST.
    EXPECT_EQ(r.refusal.message.find("POST&"), std::string::npos);
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores. The false signature has 3 + 25 = 28 characters, as many as the real one, so its
// length does not give it away.
INSTANTIATE_TEST_SUITE_P(
    Cases, RpcRefuses,
    ::testing::Values(
        Change{"body_field", [](auto&, auto&, auto& f) { set(f, "MaxFaceNumber", "6"); }, 400,
               "SignatureDoesNotMatch"},
        Change{"body_field_added", [](auto&, auto&, auto& f) { f.emplace_back("x", "1"); }, 400,
               "SignatureDoesNotMatch"},
        Change{"method", [](auto& m, auto&, auto&) { m = "GET"; }, 400, "SignatureDoesNotMatch"},
        Change{"signature",
               [](auto&, auto& q, auto&) { set(q, "Signature", "Vfh" + std::string(25, 'A')); },
               400, "SignatureDoesNotMatch"},
        Change{"unknown_key", [](auto&, auto& q, auto&) { set(q, "AccessKeyId", "LTAI5tNobody"); },
               404, "InvalidAccessKeyId.NotFound"},
        Change{"no_signature", [](auto&, auto& q, auto&) { drop(q, "Signature"); }, 400,
               "MissingParameter"},
        Change{"no_nonce", [](auto&, auto& q, auto&) { drop(q, "SignatureNonce"); }, 400,
               "MissingParameter"},
        Change{"other_method",
               [](auto&, auto& q, auto&) { set(q, "SignatureMethod", "HMAC-SHA256"); }, 400,
               "IncompleteSignature"}),
    [](const auto& info) { return std::string(info.param.name); });

// 16 * 60 is 960 seconds, one minute past the 900 allowed. The request is otherwise the accepted
// one, so the time alone must cause the refusal.
TEST(RpcSignature, AStaleTimestampIsExpired) {
    const auto r =
        check_rpc("POST", vector_query(), vector_form(), kKeys, kSignedAt + 16 * 60, 900);
    ASSERT_FALSE(r.accepted);
    EXPECT_EQ(r.refusal.code, "InvalidTimeStamp.Expired");
}

} // namespace
} // namespace quevra::standin
