// The cloud client against the stand-in program (a separate process on
// 127.0.0.1): the three requests as the service takes them, the angle from
// the answer, and the refusals the service gives.
#include "face_clips.h"
#include "media/cloud_face_detector.h"
#include "media/picPosition.h"
#include "support/standin_process.h"
#include "utils/acs3_signer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace quevra {
namespace {

using media::test::TempDir;

class CloudAgainstStandin : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        standin_ = new test::StandinProcess;
        // start() returns an error text on failure and nothing on success.
        const auto err = standin_->start();
        ASSERT_FALSE(err) << *err;
    }
    static void TearDownTestSuite() {
        delete standin_;
        standin_ = nullptr;
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(standin_->port()); }

    // Both endpoints lead to the same process, which plays the two services. The key pair is the
    // one the process itself holds, so signatures made with it match.
    media::CloudFaceConfig config() const {
        media::CloudFaceConfig c;
        c.access_key_id = standin_->secrets().face_access_key_id;
        c.access_key_secret = standin_->secrets().face_access_key_secret;
        c.openplatform_endpoint = origin();
        c.facebody_endpoint = origin();
        c.timeout_seconds = 20;
        return c;
    }

    // One ACS3 request signed with the test's key unless told otherwise.
    httplib::Result send(acs3::Request r, const std::string& nonce, std::time_t date) {
        // These headers have to be complete before sign() runs, because the signature covers them
        // and the hash of the body. The request is taken by value, so the caller's copy stays
        // unsigned and can be sent again.
        r.headers["host"] = "127.0.0.1:" + std::to_string(standin_->port());
        r.headers["x-acs-date"] = acs3::utc_timestamp(date);
        r.headers["x-acs-signature-nonce"] = nonce;
        r.headers["x-acs-content-sha256"] = acs3::sha256_hex(r.body);
        const auto& s = standin_->secrets();
        httplib::Headers headers;
        // The content type is passed to Post as its own argument; copying it here as well would
        // send the header twice.
        for (const auto& [k, v] : r.headers)
            if (k != "content-type") headers.emplace(k, v);
        headers.emplace(
            "authorization",
            acs3::sign(r, s.face_access_key_id, s.face_access_key_secret).authorization);
        httplib::Client cli("127.0.0.1", standin_->port());
        std::string target = r.path;
        // The query goes out in its canonical encoding, the form an ACS3 signature is computed
        // over.
        if (!r.query.empty()) target += "?" + acs3::canonical_query(r.query);
        if (r.method == "GET") return cli.Get(target, headers);
        return cli.Post(target, headers, r.body, r.headers["content-type"]);
    }

    // The request that asks for an upload grant, still without date, nonce and signature, which
    // send() adds.
    static acs3::Request authorize_request() {
        acs3::Request r;
        r.method = "GET";
        r.query = {{"Product", "facebody"}, {"RegionId", "cn-shanghai"}};
        r.headers = {{"x-acs-action", "AuthorizeFileUpload"}, {"x-acs-version", "2019-12-19"}};
        return r;
    }

    // The error code in a JSON answer, or an empty string if the body is no object or has no such
    // member. The result is dereferenced unchecked, so callers first assert that an answer came.
    static std::string code_of(const httplib::Result& res) {
        rapidjson::Document d;
        d.Parse(res->body.c_str());
        return d.IsObject() && d.HasMember("Code") ? d["Code"].GetString() : "";
    }

    static test::StandinProcess* standin_;
};

test::StandinProcess* CloudAgainstStandin::standin_ = nullptr;

TEST_F(CloudAgainstStandin, EachTurnOfTheFaceGivesItsAngle) {
    TempDir dir;
    const media::CloudFaceDetector cloud(config());
    // The angle is the counter-clockwise turn that sets the picture upright. A face turned 90
    // clockwise needs 90 back; one turned 270 clockwise needs 270, which is reported as -90.
    for (auto [clockwise, angle] : {std::pair{0, 0}, {90, 90}, {180, 180}, {270, -90}}) {
        const auto picture = orientation_test::make_turned_face_picture(dir, clockwise);
        EXPECT_EQ(media::picPosition(cloud, picture), angle) << clockwise;
    }
    const std::string faceless = dir.file("pattern.jpg");
    media::test::run_ffmpeg("-f lavfi -i testsrc2=s=400x240 -frames:v 1 " +
                            media::test::shell_path(faceless));
    // picPosition gives -1 both for a picture without a face and for a failed request, so detect()
    // is asked directly to show that this one succeeded with zero faces.
    const auto findings = cloud.detect(faceless);
    ASSERT_TRUE(findings) << findings.error();
    EXPECT_EQ(findings->face_count, 0);
    EXPECT_EQ(media::picPosition(cloud, faceless), -1);

    // Each picture took the three requests, each accepted.
    std::ifstream log(standin_->record_file());
    std::stringstream all;
    all << log.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find("\"method\":\"GET\""), std::string::npos);
    // The pattern matches any status that begins with 4. The record belongs to the shared process,
    // so this test must stay ahead of those that provoke refusals.
    EXPECT_EQ(text.find("\"status\":4"), std::string::npos) << text;
}

TEST_F(CloudAgainstStandin, RefusedCredentialsGiveMinusOneAndLeakNothing) {
    TempDir dir;
    const auto picture = orientation_test::make_turned_face_picture(dir, 90);
    // Two ways to be refused: a known key id with the wrong secret, whose signature cannot match,
    // and a key id the service does not know.
    auto wrong_secret = config();
    wrong_secret.access_key_secret = "QvStandinFaceSecret00000000009";
    auto unknown_key = config();
    unknown_key.access_key_id = "LTAI5tQvSomebodyElse0001";
    for (const auto& c : {wrong_secret, unknown_key}) {
        const media::CloudFaceDetector cloud(c);
        testing::internal::CaptureStdout();
        const int angle = media::picPosition(cloud, picture);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(angle, -1);
        // The case is told apart by its key id: if that is still the right one, the secret was the
        // wrong part and the signature is what gets refused.
        EXPECT_NE(printed.find(c.access_key_id == config().access_key_id
                                   ? "SignatureDoesNotMatch"
                                   : "InvalidAccessKeyId.NotFound"),
                  std::string::npos)
            << printed;
        // The printed error may name the refusal but not the secret, the authorization header's
        // signature or the string to sign, whose first line is the algorithm name.
        EXPECT_EQ(printed.find(c.access_key_secret), std::string::npos);
        EXPECT_EQ(printed.find("Signature="), std::string::npos);
        EXPECT_EQ(printed.find("ACS3-HMAC-SHA256\n"), std::string::npos);
    }
}

TEST_F(CloudAgainstStandin, SettingsChooseTheCloudClient) {
    TempDir dir;
    const auto file = dir.path() / "settings.conf";
    ASSERT_TRUE(Settings::save(file, {{"detector", "cloud"},
                                      {"face_access_key_id", config().access_key_id},
                                      {"face_access_key_secret", config().access_key_secret},
                                      {"face_region", "cn-shanghai"},
                                      {"face_endpoint", origin()},
                                      {"face_openplatform_endpoint", origin()}}));
    const auto settings = Settings::load(file);
    ASSERT_TRUE(settings);
    const auto made = media::make_face_detector(*settings);
    ASSERT_TRUE(made) << made.error();
    const auto picture = orientation_test::make_turned_face_picture(dir, 180);
    // The first star unwraps the result, the second the pointer to the detector it holds.
    EXPECT_EQ(media::picPosition(**made, picture), 180);
}

TEST_F(CloudAgainstStandin, ReusedNonceAndStaleDateAreRefused) {
    const std::time_t now = std::time(nullptr);
    const auto first = send(authorize_request(), "00112233445566778899aabbccddeeff", now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200) << first->body;
    // Same nonce and same date as the accepted request, so the reuse alone is what gets it
    // refused.
    const auto again = send(authorize_request(), "00112233445566778899aabbccddeeff", now);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(code_of(again), "SignatureNonceUsed");

    // Sixteen minutes behind and sixteen ahead: a clock that runs fast is refused like a slow one.
    for (long off : {-16 * 60L, 16 * 60L}) {
        // Hashing the offset gives -960 and 960 different nonces of 32 hex digits, so neither
        // request can fail as a reused nonce instead.
        const auto stale = send(authorize_request(),
                                acs3::sha256_hex(std::to_string(off)).substr(0, 32), now + off);
        ASSERT_TRUE(stale);
        EXPECT_EQ(stale->status, 400) << off;
        EXPECT_EQ(code_of(stale), "InvalidTimeStamp.Expired") << off;
    }
}

TEST_F(CloudAgainstStandin, UploadMustKeepToTheGrantedPolicy) {
    // Gets a real grant first; the uploads below then depart from it in one respect at a time.
    const auto grant_reply =
        send(authorize_request(), acs3::sha256_hex("grant").substr(0, 32), std::time(nullptr));
    ASSERT_TRUE(grant_reply);
    ASSERT_EQ(grant_reply->status, 200);
    rapidjson::Document g;
    g.Parse(grant_reply->body.c_str());
    const std::string key = g["ObjectKey"].GetString();
    const std::string policy = g["EncodedPolicy"].GetString();
    const std::string signature = g["Signature"].GetString();
    EXPECT_EQ(std::string(g["Bucket"].GetString()) + "." + g["Endpoint"].GetString(),
              "127.0.0.1:" + std::to_string(standin_->port()));

    // Posts the upload form with the given key, policy and signature and returns the HTTP status,
    // or -1 if no answer came, which matches none of the expected values. The file comes last
    // because OSS ignores form fields after it.
    auto post = [&](const std::string& k, const std::string& p, const std::string& sig) {
        httplib::MultipartFormDataItems items = {
            {"OSSAccessKeyId", g["AccessKeyId"].GetString(), "", ""},
            {"policy", p, "", ""},
            {"Signature", sig, "", ""},
            {"key", k, "", ""},
            {"success_action_status", "201", "", ""},
            {"file", std::string(64, 'x'), k, "application/octet-stream"}};
        httplib::Client cli("127.0.0.1", standin_->port());
        const auto res = cli.Post("/", items);
        return res ? res->status : -1;
    };
    // Policy and signature are genuine here; only the key is one character longer than the granted
    // one.
    EXPECT_EQ(post(key + "x", policy, signature), 403) << "key outside the policy";
    std::string forged = policy;
    // Swaps one character in the middle for another Base64 letter. The condition makes sure it
    // really changes even if an A stood there, and the length stays the same.
    forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(post(key, forged, signature), 403) << "changed policy";
    // The untouched grant is accepted, which shows that the two refusals came from the changes and
    // not from the form.
    EXPECT_EQ(post(key, policy, signature), 201);

    // DetectFace reads only pictures that were uploaded.
    acs3::Request detect;
    detect.method = "POST";
    detect.headers = {{"x-acs-action", "DetectFace"},
                      {"x-acs-version", "2019-12-30"},
                      {"content-type", "application/x-www-form-urlencoded"}};
    // The upload above stored the picture under the key itself. With a y added, the address names
    // an object that was never uploaded, so a correctly signed request must still fail, at
    // fetching the picture.
    detect.body = media::detect_face_body(
        media::uploaded_image_url(g["Bucket"].GetString(), g["Endpoint"].GetString(), key + "y"));
    const auto missing = send(detect, acs3::sha256_hex("detect").substr(0, 32), std::time(nullptr));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(code_of(missing), "InvalidImage.Download");
}

} // namespace
} // namespace quevra
