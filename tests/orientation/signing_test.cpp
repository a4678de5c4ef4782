// Request signatures of the face-detection peer: the worked examples produced
// by the official SDK signer, reproduced byte for byte, and the stand-in's
// verifier judging the same request and its tampered variants.
#include "media/cloud_face_detector.h"
#include "standin/acs3_check.h"
#include "utils/acs3_signer.h"

#include <gtest/gtest.h>

#include <functional>

namespace quevra {
namespace {

const std::string kKeyId = "LTAI5tFaceRefTestKey0001";
const std::string kSecret = "FaceRefTestSecret0000000000001";
const std::string kImageUrl =
    "http://127.0.0.1:8080/facebody/20250101/0b8f0c36-6a43-4a4b-9e53-2f1e8c8f4f10";
// The image address is percent-encoded inside the form body. The hash below covers these exact
// bytes, so another field order or another spelling of an escape would change both hash and
// signature.
const std::string kBody =
    "ImageURL=http%3A%2F%2F127.0.0.1%3A8080%2Ffacebody%2F20250101%2F0b8f0c36-6a43-4a4b-9e53-"
    "2f1e8c8f4f10&Landmark=false&MaxFaceNumber=5&Pose=true&Quality=false";
const std::string kBodySha = "0d1d079e3282d2ab82c85d35fb5781ec689d655a7d934b0bdc80fbd072ba6792";
const std::string kSignature = "7bfa41fb48b6466c1de25e89ef554cef7be6abe8e2d1588a5c4319f0e6ef122b";
// Lower-case names in sorted order. The request also carries user-agent and accept, which are
// missing here because they are not signed; a change to either leaves the signature as it is.
const std::string kSignedHeaders = "content-type;host;x-acs-action;x-acs-content-sha256;x-acs-"
                                   "date;x-acs-signature-nonce;x-acs-version";

// Date and nonce are fixed because both are signed: with fresh values the expected signature could
// not be a constant.
acs3::Request vector_request() {
    acs3::Request r;
    r.method = "POST";
    r.path = "/";
    r.headers = {{"host", "127.0.0.1:8080"},
                 {"x-acs-version", "2019-12-30"},
                 {"x-acs-action", "DetectFace"},
                 {"user-agent", "AlibabaCloud (linux; x64) Node.js/v20.20.2 Core/1.0.1 TeaDSL/1"},
                 {"x-acs-date", "2025-01-01T00:00:00Z"},
                 {"x-acs-signature-nonce", "3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b"},
                 {"accept", "application/json"},
                 {"content-type", "application/x-www-form-urlencoded"},
                 {"x-acs-content-sha256", kBodySha}};
    r.body = kBody;
    return r;
}

// The stages are compared one by one, from body and hash through the canonical request and string
// to sign to the final header, so the first mismatch shows which stage went wrong.
TEST(Acs3Vector, BodyAndSignatureMatchTheOfficialSigner) {
    EXPECT_EQ(media::detect_face_body(kImageUrl), kBody);
    EXPECT_EQ(media::uploaded_image_url("127", "0.0.1:8080",
                                        "facebody/20250101/0b8f0c36-6a43-4a4b-9e53-2f1e8c8f4f10"),
              kImageUrl);
    EXPECT_EQ(acs3::sha256_hex(kBody), kBodySha);

    const acs3::Signature s = acs3::sign(vector_request(), kKeyId, kSecret);
    EXPECT_EQ(s.canonical_request,
              "POST\n/\n\ncontent-type:application/x-www-form-urlencoded\nhost:127.0.0.1:8080\n"
              "x-acs-action:DetectFace\nx-acs-content-sha256:" +
                  kBodySha +
                  "\nx-acs-date:2025-01-01T00:00:00Z\n"
                  "x-acs-signature-nonce:3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b\n"
                  "x-acs-version:2019-12-30\n\n" +
                  kSignedHeaders + "\n" + kBodySha);
    EXPECT_EQ(s.string_to_sign,
              "ACS3-HMAC-SHA256\n3623e3940b4a9eebe624c697e1b585a6e205e693e14cf3e8f4aed2e7a3820f69");
    EXPECT_EQ(s.authorization, "ACS3-HMAC-SHA256 Credential=" + kKeyId +
                                   ",SignedHeaders=" + kSignedHeaders + ",Signature=" + kSignature);
}

TEST(Acs3Vector, RpcHmacSha1MatchesTheOfficialSigner) {
    const std::map<std::string, std::string> params = {
        {"Action", "DetectFace"},
        {"Format", "json"},
        {"Version", "2019-12-30"},
        {"Timestamp", "2025-01-01T00:00:00Z"},
        {"SignatureNonce", "3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureVersion", "1.0"},
        {"AccessKeyId", kKeyId},
        {"ImageURL", kImageUrl},
        {"Landmark", "false"},
        {"MaxFaceNumber", "5"},
        {"Pose", "true"},
        {"Quality", "false"}};
    // The parameters are encoded once as a sorted query and then once more as a whole. A colon in
    // the image address thus becomes %3A and then %253A, while the separators = and & are encoded
    // once, as %3D and %26.
    EXPECT_EQ(
        acs3::rpc_string_to_sign("POST", params),
        "POST&%2F&AccessKeyId%3DLTAI5tFaceRefTestKey0001%26Action%3DDetectFace%26Format%3Djson%"
        "26ImageURL%3Dhttp%253A%252F%252F127.0.0.1%253A8080%252Ffacebody%252F20250101%252F0b8f0c36-"
        "6a43-4a4b-9e53-2f1e8c8f4f10%26Landmark%3Dfalse%26MaxFaceNumber%3D5%26Pose%3Dtrue%"
        "26Quality%3Dfalse%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%"
        "3D3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b%26SignatureVersion%3D1.0%26Timestamp%3D2025-01-01T00%"
        "253A00%253A00Z%26Version%3D2019-12-30");
    EXPECT_EQ(acs3::rpc_signature("POST", params, kSecret), "VfeOP4R/IV7zdHoLw87D20ZwUiI=");
}

TEST(Acs3Encoding, Rfc3986KeepsOnlyUnreservedAndSortsQueryKeys) {
    // These characters tell this encoding from form encoding: a space becomes %20 and not a plus,
    // the star is escaped and the tilde is kept. The accented letter is escaped byte by byte from
    // its UTF-8 form, C3 A9.
    EXPECT_EQ(acs3::rfc3986_encode("a b+c*~-_./é"), "a%20b%2Bc%2A~-_.%2F%C3%A9");
    EXPECT_EQ(acs3::canonical_query({{"RegionId", "cn-shanghai"}, {"Product", "face body"}}),
              "Product=face%20body&RegionId=cn-shanghai");
}

// ---- The stand-in's verifier on the same request ----

standin::Acs3Request as_received(const acs3::Request& r) {
    standin::Acs3Request in{r.method, r.path, "", r.headers, r.body};
    // The signature is computed from the untouched request and added to the copy, so a test can
    // alter the copy afterwards and leave the signature behind the change.
    in.headers["authorization"] = acs3::sign(r, kKeyId, kSecret).authorization;
    return in;
}

const std::time_t kSignedAt = 1735689600; // 2025-01-01T00:00:00Z
const std::map<std::string, std::string> kKeys = {{kKeyId, kSecret}};

TEST(StandinAcs3, AcceptsTheWorkedExampleWithinTheWindow) {
    ASSERT_EQ(standin::parse_acs_date("2025-01-01T00:00:00Z"), kSignedAt);
    // The window of 900 seconds includes both ends: a clock exactly 15 minutes behind or ahead of
    // the signing time is still accepted.
    for (long offset : {-15 * 60L, 0L, 15 * 60L}) {
        const auto result =
            standin::check_acs3(as_received(vector_request()), kKeys, kSignedAt + offset, 900);
        ASSERT_TRUE(result.accepted) << offset << ": " << result.refusal.code;
        EXPECT_EQ(result.accepted->access_key_id, kKeyId);
        EXPECT_EQ(result.accepted->nonce, "3a7c5e9f0b1d2c4e6a8b0c1d2e3f4a5b");
    }
}

struct Tamper {
    const char* name;
    std::function<void(standin::Acs3Request&)> change;
    int status;
    const char* code;
};

void PrintTo(const Tamper& t, std::ostream* os) {
    *os << t.name;
}

class StandinAcs3Refuses : public testing::TestWithParam<Tamper> {};

TEST_P(StandinAcs3Refuses, WithTheServiceCode) {
    standin::Acs3Request in = as_received(vector_request());
    GetParam().change(in);
    // The check runs 60 seconds after signing, well within the window, so in the cases that keep
    // the original date the refusal comes from the change alone.
    const auto result = standin::check_acs3(in, kKeys, kSignedAt + 60, 900);
    ASSERT_FALSE(result.accepted);
    EXPECT_EQ(result.refusal.status, GetParam().status);
    EXPECT_EQ(result.refusal.code, GetParam().code);
    // The refusal must not send back the string to sign, which would start with this algorithm
    // line.
    EXPECT_EQ(result.refusal.message.find("ACS3-HMAC-SHA256\n"), std::string::npos);
}

// Changing signed content gives SignatureDoesNotMatch. IncompleteSignature covers a required
// header that is missing and also an x-acs- header that is present but not in the signed list, so
// an extra one cannot slip in unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandinAcs3Refuses,
    testing::Values(
        Tamper{"body_byte", [](auto& r) { r.body.back() = 'X'; }, 400, "SignatureDoesNotMatch"},
        Tamper{"body_and_its_hash",
               [](auto& r) {
                   r.body += "&x=1";
                   // The hash now agrees with the longer body, so comparing those two finds
                   // nothing. The request is still refused because the hash header is itself
                   // signed.
                   r.headers["x-acs-content-sha256"] = acs3::sha256_hex(r.body);
               },
               400, "SignatureDoesNotMatch"},
        Tamper{"query_added", [](auto& r) { r.raw_query = "a=1"; }, 400, "SignatureDoesNotMatch"},
        Tamper{"header_value", [](auto& r) { r.headers["x-acs-action"] = "DetectFaces"; }, 400,
               "SignatureDoesNotMatch"},
        Tamper{"unsigned_acs_header", [](auto& r) { r.headers["x-acs-extra"] = "1"; }, 400,
               "IncompleteSignature"},
        Tamper{"missing_nonce", [](auto& r) { r.headers.erase("x-acs-signature-nonce"); }, 400,
               "IncompleteSignature"},
        Tamper{"no_authorization", [](auto& r) { r.headers.erase("authorization"); }, 400,
               "IncompleteSignature"},
        Tamper{"unknown_key",
               [](auto& r) {
                   auto& a = r.headers["authorization"];
                   a.replace(a.find(kKeyId), kKeyId.size(), "LTAI5tSomebodyElse000001");
               },
               404, "InvalidAccessKeyId.NotFound"},
        Tamper{"stale_date",
               [](auto& r) {
                   // Re-signed correctly: only the clock is wrong.
                   acs3::Request req = vector_request();
                   // This is 16 minutes before midnight and the check runs at one minute past, so
                   // the request is 17 minutes or 1020 seconds old, beyond the 900 allowed.
                   req.headers["x-acs-date"] = "2024-12-31T23:44:00Z";
                   r = as_received(req);
               },
               400, "InvalidTimeStamp.Expired"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quevra
