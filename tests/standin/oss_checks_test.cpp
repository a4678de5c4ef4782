// The object store's own checks on known answers. The signatures below were
// produced by the official OSS SDK's signer (ali-oss 6.23.0, lib/common/
// signUtils.js) for these exact requests; the stand-in must rebuild them byte
// for byte, accept them, and refuse what OSS refuses.

#include "crc64_ecma.h"
#include "oss_auth.h"
#include "oss_service.h"
#include "oss_store.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace quevra::standin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKeyId = "STS.SdkVectorKey";
// The signatures below are keyed with this secret, so changing one character invalidates all of
// them.
const std::string kSecret = "SdkVectorSecret000000000000001";
// The same instant appears in three spellings: here, in kV1Date and in the x-oss-date of kV4Base.
// They must agree, because at_signing_time() uses this one as the clock and the requests carry the
// others.
const auto kSignedAt = std::chrono::system_clock::time_point(1735689600s); // 2025-01-01T00:00:00Z
const std::string kV1Date = "Wed, 01 Jan 2025 00:00:00 GMT";

// A signed request with both stages of its expected result. Keeping the text apart from the
// signature shows whether a failure lies in building the text or in hashing it. The signature is
// Base64 for V1 and lower-case hex for V4.
struct Known {
    const char* name;
    OssRequest request;     // without Authorization
    std::string signedText; // V1: string to sign; V4: canonical request
    std::string signature;
};

// The parameters put the query before the headers, while OssRequest takes method, headers, bucket,
// key and query in that order. The bucket is fixed, and it shows up as /quevra-demo/ in each
// signed text.
OssRequest request(std::string method, std::string key,
                   std::vector<std::pair<std::string, std::string>> query,
                   std::map<std::string, std::string> headers) {
    return OssRequest{std::move(method), std::move(headers), "quevra-demo", std::move(key),
                      std::move(query)};
}

const std::vector<Known>& v1_known() {
    // A V1 text has the method, MD5, type and date on a line each, then the sorted x-oss- headers,
    // then the resource. An absent MD5 or type still leaves its empty line, hence PUT followed by
    // three newlines. Header values are trimmed at the ends only, and the key stays unescaped.
    // Keep the order of entries: OssRefuses uses entry 2 and changes its first query parameter,
    // the uploadId.
    static const std::vector<Known> k = {
        {"put_with_digest_type_and_meta",
         request("PUT", "活动/a b+1.mp4", {},
                 {{"content-md5", "XrY7u+Ae7tCTyyK7j1rNww=="},
                  {"content-type", "video/mp4"},
                  {"x-oss-date", kV1Date},
                  {"x-oss-security-token", "tok en"},
                  {"x-oss-meta-a", " v "}}),
         "PUT\nXrY7u+Ae7tCTyyK7j1rNww==\nvideo/mp4\n" + kV1Date + "\nx-oss-date:" + kV1Date +
             "\nx-oss-meta-a:v\nx-oss-security-token:tok en\n/quevra-demo/活动/a b+1.mp4",
         "aIxO1GMjoxP5SMc49/XNkqgGeVY="},
        // The SDK sends "?uploads=" and signs "?uploads".
        {"initiate_signs_a_bare_uploads",
         request("POST", "vendra/x.bin", {{"uploads", ""}},
                 {{"content-type", "application/octet-stream"},
                  {"x-oss-date", kV1Date},
                  {"x-oss-security-token", "tok"}}),
         "POST\n\napplication/octet-stream\n" + kV1Date + "\nx-oss-date:" + kV1Date +
             "\nx-oss-security-token:tok\n/quevra-demo/vendra/x.bin?uploads",
         "pG9PsmB2SRNsUa/KmvED4oLmcv0="},
        {"part_sorts_its_sub_resources",
         request("PUT", "vendra/x.bin", {{"uploadId", "ABC123"}, {"partNumber", "3"}},
                 {{"x-oss-date", kV1Date}, {"x-oss-security-token", "tok"}}),
         "PUT\n\n\n" + kV1Date + "\nx-oss-date:" + kV1Date +
             "\nx-oss-security-token:tok\n/quevra-demo/vendra/x.bin?partNumber=3&uploadId=ABC123",
         "LUy6EOVbCubgUskHnDm45mudtYw="},
        {"list_parts_leaves_ordinary_parameters_unsigned",
         request("GET", "vendra/x.bin",
                 {{"uploadId", "ABC123"}, {"max-parts", "2"}, {"part-number-marker", "1"}},
                 {{"x-oss-date", kV1Date}, {"x-oss-security-token", "tok"}}),
         "GET\n\n\n" + kV1Date + "\nx-oss-date:" + kV1Date +
             "\nx-oss-security-token:tok\n/quevra-demo/vendra/x.bin?uploadId=ABC123",
         "EhRrYAN8OhXRCpnAxG9kUiNggUQ="},
    };
    return k;
}

// Headers shared by the V4 requests. UNSIGNED-PAYLOAD stands where a hash of the body would go, so
// the signature does not cover the body.
const std::map<std::string, std::string> kV4Base = {{"x-oss-date", "20250101T000000Z"},
                                                    {"x-oss-content-sha256", "UNSIGNED-PAYLOAD"}};

std::map<std::string, std::string> v4_headers(std::map<std::string, std::string> more) {
    // Inserting into a map leaves existing keys alone, so a value passed in more would win over
    // the one in kV4Base.
    more.insert(kV4Base.begin(), kV4Base.end());
    return more;
}

const std::vector<Known>& v4_known() {
    // Unlike V1, the V4 text escapes the key but keeps its slashes: a space becomes %20 and a plus
    // %2B. It also includes every query parameter, sorted, and writes an empty one such as uploads
    // without an equals sign. The three newlines before the payload word end the last header, the
    // header block and an empty list of additional headers. Keep the order of entries: OssRefuses
    // uses entry 1 and changes its second query parameter and its content-md5.
    static const std::vector<Known> k = {
        {"initiate",
         request("POST", "vendra/x.bin", {{"uploads", ""}},
                 v4_headers({{"x-oss-security-token", "tok"},
                             {"content-type", "application/octet-stream"}})),
         "POST\n/quevra-demo/vendra/x.bin\nuploads\ncontent-type:application/octet-stream\n"
         "x-oss-content-sha256:UNSIGNED-PAYLOAD\nx-oss-date:20250101T000000Z\n"
         "x-oss-security-token:tok\n\n\nUNSIGNED-PAYLOAD",
         "1115c9e1ab1b9c15c8dd70c7d2b8c993ab0caeb5348f709fa08035514f738884"},
        {"part_of_an_encoded_key",
         request("PUT", "活动/a b+1.mp4", {{"partNumber", "3"}, {"uploadId", "ABC123"}},
                 v4_headers({{"x-oss-security-token", "tok"},
                             {"content-md5", "XrY7u+Ae7tCTyyK7j1rNww=="}})),
         "PUT\n/quevra-demo/%E6%B4%BB%E5%8A%A8/a%20b%2B1.mp4\npartNumber=3&uploadId=ABC123\n"
         "content-md5:XrY7u+Ae7tCTyyK7j1rNww==\nx-oss-content-sha256:UNSIGNED-PAYLOAD\n"
         "x-oss-date:20250101T000000Z\nx-oss-security-token:tok\n\n\nUNSIGNED-PAYLOAD",
         "44e25ecb3ba81d095828b136fd44402432c84723192fcdc821379657899b565f"},
        {"list_parts_signs_every_parameter",
         request("GET", "x",
                 {{"uploadId", "ABC123"}, {"max-parts", "2"}, {"part-number-marker", "1"}},
                 v4_headers({})),
         "GET\n/quevra-demo/x\nmax-parts=2&part-number-marker=1&uploadId=ABC123\n"
         "x-oss-content-sha256:UNSIGNED-PAYLOAD\nx-oss-date:20250101T000000Z\n\n\nUNSIGNED-PAYLOAD",
         "951ad98ca9a06eda953061261d3367386d60116ae2d1f60a76b2cadef0358cd9"},
    };
    return k;
}

// The scope names the key id, day, region, product and a fixed terminator, separated by slashes.
// scope_tail goes in between the scope and the signature, which lets a case add another field
// without building the header anew.
std::string v4_authorization(const std::string& signature, const std::string& scope_tail = "") {
    return "OSS4-HMAC-SHA256 Credential=" + kKeyId + "/20250101/cn-beijing/oss/aliyun_v4_request" +
           scope_tail + ",Signature=" + signature;
}

// Holds credentials with an empty token, which the check accepts whatever token a request carries;
// the V4 list request carries none at all.
class Keys {
  public:
    Keys() {
        // The vectors' token differs per request; the key is the same.
        keys_.add({kKeyId, kSecret, "", std::nullopt});
    }
    // The reference points into this object, so Keys has to outlive the check that uses it.
    CredentialLookup& lookup() { return keys_; }

  private:
    InMemoryCredentials keys_;
};

// Sets the clock to the moment of signing, so the known requests show no time skew however late
// the tests run. The region must equal the one in the V4 scope.
OssAuthOptions at_signing_time() {
    OssAuthOptions o;
    o.region = "cn-beijing";
    o.now = kSignedAt;
    return o;
}

TEST(OssV1Signature, RebuildsAndAcceptsTheSdkSignatures) {
    Keys keys;
    for (const Known& k : v1_known()) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(v1_string_to_sign(k.request), k.signedText);
        // Hashes the expected text, not the rebuilt one, so a mistake in building the text does
        // not make this line fail as well.
        EXPECT_EQ(v1_signature(kSecret, k.signedText), k.signature);
        // The known entries are shared by several tests and const, so the header goes on a copy.
        OssRequest r = k.request;
        r.headers["authorization"] = "OSS " + kKeyId + ":" + k.signature;
        const auto refused = check_oss_signature(r, keys.lookup(), at_signing_time());
        // GoogleTest evaluates the streamed part only when the check fails, which is exactly when
        // refused holds a value to dereference.
        EXPECT_FALSE(refused) << refused->code << " " << refused->message;
    }
}

TEST(OssV4Signature, RebuildsAndAcceptsTheSdkSignatures) {
    Keys keys;
    for (const Known& k : v4_known()) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(v4_canonical_request(k.request, {}), k.signedText);
        // The day and region given here must match those in v4_authorization(), because the V4
        // signing key is derived from them as well as from the secret.
        const std::string sts =
            v4_string_to_sign(k.signedText, "20250101T000000Z", "20250101", "cn-beijing");
        EXPECT_EQ(v4_signature(kSecret, "20250101", "cn-beijing", sts), k.signature);
        OssRequest r = k.request;
        r.headers["authorization"] = v4_authorization(k.signature);
        const auto refused = check_oss_signature(r, keys.lookup(), at_signing_time());
        EXPECT_FALSE(refused) << refused->code << " " << refused->message;
    }
}

// One case for OssRefuses: a valid part upload, a single change to it and the outcome expected.
// When code is null the request must be accepted and status is not looked at.
struct Refusal {
    const char* name;
    bool v4; // start from the V4 part upload, else from the V1 one
    // The change may touch the request, the clock and region, or the stored credentials. It runs
    // after the signature is in place, so an altered request still carries the signature of the
    // unaltered one.
    std::function<void(OssRequest&, OssAuthOptions&, InMemoryCredentials&)> change;
    int status;
    const char* code; // nullptr: accepted
};

// GoogleTest finds this function through the namespace of Refusal and prints the case name with
// it, in place of the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class OssRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(OssRefuses, AsOssDoes) {
    // Both starting points are part uploads that carry the token tok, so the token cases have
    // something to compare.
    const Known& k = GetParam().v4 ? v4_known()[1] : v1_known()[2];
    OssRequest r = k.request;
    r.headers["authorization"] =
        GetParam().v4 ? v4_authorization(k.signature) : "OSS " + kKeyId + ":" + k.signature;
    OssAuthOptions o = at_signing_time();
    InMemoryCredentials creds;
    // Unlike in Keys, the token is filled in here, which brings token comparison and expiry into
    // play. Cases that add the same key id again count on the new entry being the one looked up.
    creds.add({kKeyId, kSecret, "tok", std::nullopt});
    GetParam().change(r, o, creds);
    const auto refused = check_oss_signature(r, creds, o);
    // Accepted cases end here, since there is no refusal to inspect below.
    if (!GetParam().code) {
        EXPECT_FALSE(refused) << refused->code;
        return;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, GetParam().status);
    EXPECT_EQ(refused->code, GetParam().code) << refused->message;
}

void set_auth(OssRequest& r, const std::string& value) {
    r.headers["authorization"] = value;
}

// Several cases work as pairs. An added max-parts is accepted in V1, which leaves it unsigned, but
// breaks the signature in V4, which signs every parameter. A clock 14 minutes early passes while
// one 16 minutes late is refused, which places the limit between the two. Tokens expire one second
// before the test clock, so expiry is the only thing wrong with them.
INSTANTIATE_TEST_SUITE_P(
    Cases, OssRefuses,
    ::testing::Values(
        Refusal{"v1_wrong_secret",
                false,
                [](auto&, auto&, auto& c) { c.add({kKeyId, "another", "tok", std::nullopt}); }, 403,
                "SignatureDoesNotMatch"},
        Refusal{"v1_other_upload", false, [](auto& r, auto&, auto&) { r.query[0].second = "X"; },
                403, "SignatureDoesNotMatch"},
        Refusal{"v1_other_key", false, [](auto& r, auto&, auto&) { r.key = "vendra/y.bin"; }, 403,
                "SignatureDoesNotMatch"},
        Refusal{"v1_unsigned_parameter_added", false,
                [](auto& r, auto&, auto&) { r.query.emplace_back("max-parts", "5"); }, 0, nullptr},
        Refusal{"v1_unknown_key", false,
                [](auto& r, auto&, auto&) {
                    // The signature is the right one for the request, so the unknown key id alone
                    // must cause the refusal.
                    set_auth(r, "OSS STS.Nobody:" + v1_known()[2].signature);
                },
                403, "InvalidAccessKeyId"},
        Refusal{"v1_no_token", false,
                [](auto& r, auto&, auto&) { r.headers.erase("x-oss-security-token"); }, 403,
                "InvalidSecurityToken"},
        Refusal{"v1_wrong_token", false,
                [](auto&, auto&, auto& c) { c.add({kKeyId, kSecret, "other", std::nullopt}); },
                403, "InvalidSecurityToken"},
        Refusal{"v1_expired_token", false,
                [](auto&, auto&, auto& c) { c.add({kKeyId, kSecret, "tok", kSignedAt - 1s}); },
                403, "SecurityTokenExpired"},
        Refusal{"v1_clock_16_minutes_off", false, [](auto&, auto& o, auto&) { o.now += 16min; },
                403, "RequestTimeTooSkewed"},
        Refusal{"v1_clock_14_minutes_off", false, [](auto&, auto& o, auto&) { o.now -= 14min; }, 0,
                nullptr},
        Refusal{"no_authorization", false,
                [](auto& r, auto&, auto&) { r.headers.erase("authorization"); }, 403,
                "AccessDenied"},
        Refusal{"unknown_scheme", false,
                [](auto& r, auto&, auto&) { set_auth(r, "AWS " + kKeyId + ":x"); }, 400,
                "InvalidArgument"},
        Refusal{"v4_other_upload", true, [](auto& r, auto&, auto&) { r.query[1].second = "X"; },
                403, "SignatureDoesNotMatch"},
        Refusal{"v4_ordinary_parameter_added", true,
                [](auto& r, auto&, auto&) { r.query.emplace_back("max-parts", "5"); }, 403,
                "SignatureDoesNotMatch"},
        Refusal{"v4_signed_header_changed", true,
                [](auto& r, auto&, auto&) { r.headers["content-md5"] = "1B2M2Y8AsgTpgAmY7PhCfg=="; },
                403, "SignatureDoesNotMatch"},
        Refusal{"v4_expired_token", true,
                [](auto&, auto&, auto& c) { c.add({kKeyId, kSecret, "tok", kSignedAt - 1s}); },
                403, "SecurityTokenExpired"},
        Refusal{"v4_other_region", true,
                [](auto& r, auto&, auto&) {
                    auto& a = r.headers["authorization"];
                    // The 10 is the length of cn-beijing, the text being replaced. The scope then
                    // disagrees with the region in the options, and the answer expected is a 400
                    // for a bad argument, not a signature mismatch.
                    a.replace(a.find("cn-beijing"), 10, "cn-hangzhou");
                },
                400, "InvalidArgument"},
        Refusal{"v4_scope_day_is_not_the_date", true,
                [](auto& r, auto&, auto&) {
                    auto& a = r.headers["authorization"];
                    // Only the day in the scope changes; the x-oss-date header still says
                    // 20250101, so the two contradict each other.
                    a.replace(a.find("20250101"), 8, "20241231");
                },
                400, "InvalidArgument"},
        Refusal{"v4_bad_terminator", true,
                [](auto& r, auto&, auto&) {
                    auto& a = r.headers["authorization"];
                    // The 17 is the length of aliyun_v4_request.
                    a.replace(a.find("aliyun_v4_request"), 17, "aws4_request");
                },
                400, "InvalidArgument"},
        Refusal{"v4_payload_hash_not_unsigned", true,
                [](auto& r, auto&, auto&) { r.headers["x-oss-content-sha256"] = "abc"; }, 400,
                "InvalidArgument"},
        Refusal{"v4_empty_additional_headers", true,
                [](auto& r, auto&, auto&) {
                    // Gives a header that names AdditionalHeaders but lists nothing after the
                    // equals sign. Leaving the field out is fine, as the accepted requests show;
                    // an empty one is refused.
                    set_auth(r, v4_authorization(v4_known()[1].signature, ",AdditionalHeaders="));
                },
                400, "InvalidArgument"},
        Refusal{"v4_clock_16_minutes_off", true, [](auto&, auto& o, auto&) { o.now += 16min; },
                403, "RequestTimeTooSkewed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- CRC-64 and ETags ----

std::string random_bytes(std::size_t n, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same call yields the same
    // bytes on each run and a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

TEST(Crc64Ecma, CheckValueAndCombiningMatchOnePass) {
    const std::string check = "123456789";
    // The published check value of this CRC, taken over the digits 1 to 9.
    EXPECT_EQ(crc64_ecma(0, check.data(), check.size()), 0x995DC9BBDF1939FAULL);
    // No bytes leave the CRC at its start value, and a null pointer is allowed with a length of
    // zero.
    EXPECT_EQ(crc64_ecma(0, nullptr, 0), 0u);
    // The 13 extra bytes keep the length from being a multiple of 8, so code that works in 8-byte
    // steps also has a tail to handle.
    const std::string data = random_bytes(1048576 + 13, 5);
    const std::uint64_t whole = crc64_ecma(0, data.data(), data.size());
    // The cuts at 0 and at the full size leave one half empty, and 7, 8 and 9 lie on either side
    // of an 8-byte step.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                            std::size_t{9}, std::size_t{100000}, data.size() - 1, data.size()}) {
        SCOPED_TRACE(cut);
        const std::uint64_t a = crc64_ecma(0, data.data(), cut);
        const std::uint64_t b = crc64_ecma(0, data.data() + cut, data.size() - cut);
        // Continuing feeds the CRC of the first piece in as the start value for the second.
        // Combining, below, sees no data: it needs just the two finished CRCs and the length of
        // the second piece. Both must equal the CRC of a single pass.
        EXPECT_EQ(crc64_ecma(a, data.data() + cut, data.size() - cut), whole) << "continued";
        EXPECT_EQ(crc64_ecma_combine(a, b, data.size() - cut), whole) << "combined";
    }
}

// Returns the 16 raw bytes, not hex, because a multipart ETag is the MD5 of the raw part digests
// joined together.
std::string md5(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(d), n);
}

std::string upper_hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 127 held in a signed char would shift to a negative
    // index. As an example, 0x5D gives 5 and then D.
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

class StoreEtags : public ::testing::Test {
  protected:
    void SetUp() override { store_ = std::make_unique<OssStore>(dir_.path()); }
    // Drops the store while its folder still exists.
    void TearDown() override { store_.reset(); }

    // Builds what the store expects to receive: a file at a path the store itself handed out, with
    // size, MD5 and CRC already worked out from the same bytes. The MD5 is upper-case hex without
    // quotes; the tests expect the quotes in the ETag the store gives back.
    ReceivedBody body(const std::string& bytes) {
        ReceivedBody b;
        b.path = store_->newSegmentPath();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the store gets to use the file.
        std::ofstream(b.path, std::ios::binary) << bytes;
        b.size = bytes.size();
        b.md5Hex = upper_hex(md5(bytes));
        b.crc64 = crc64_ecma(0, bytes.data(), bytes.size());
        return b;
    }

    // Declared before store_ so that it is destroyed after it.
    test::TempFolder dir_{"quevra-store"};
    std::unique_ptr<OssStore> store_;
};

TEST_F(StoreEtags, SinglePutIsTheQuotedMd5AndMultipartTheMd5OfPartMd5s) {
    const std::string small = "hello";
    EXPECT_EQ(store_->putObject("one", body(small)).etag, "\"5D41402ABC4B2A76B9719D911017C592\"");

    // OSS wants at least 100 KB in each part but the last, so only the third part is small.
    const std::vector<std::string> parts = {random_bytes(100 * 1024, 1),
                                            random_bytes(100 * 1024, 2), random_bytes(10, 3)};
    const std::string id = store_->initiate("many");
    std::vector<OssStore::CompleteRequestPart> listed;
    std::string digests;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        StoredPart stored;
        // Part numbers start at 1, hence i + 1. The stored part comes back through the last
        // argument, and its ETag is what complete() is given below.
        ASSERT_TRUE(store_->putPart(id, "many", static_cast<int>(i + 1), body(parts[i]), stored));
        EXPECT_EQ(stored.etag, "\"" + upper_hex(md5(parts[i])) + "\"");
        listed.push_back({static_cast<int>(i + 1), stored.etag});
        // Joins the raw digests in part order, 48 bytes for three parts.
        digests += md5(parts[i]);
    }
    const auto done = store_->complete(id, "many", listed);
    // complete() gives either the object or an error text. The text is fetched only if the check
    // fails; fetching it after a success would throw.
    ASSERT_TRUE(std::holds_alternative<StoredObject>(done)) << std::get<std::string>(done);
    const auto& obj = std::get<StoredObject>(done);
    // The suffix is the number of parts, and it sits inside the quotes.
    EXPECT_EQ(obj.etag, "\"" + upper_hex(md5(digests)) + "-3\"");
    const std::string all = parts[0] + parts[1] + parts[2];
    // The CRC and size must be those of the joined bytes, here 102400 + 102400 + 10 = 204810,
    // although the store received them in pieces.
    EXPECT_EQ(obj.crc64, crc64_ecma(0, all.data(), all.size()));
    EXPECT_EQ(obj.size, all.size());
}

// CompleteMultipartUpload bodies as the official SDK and our client write
// them, and what OSS refuses as MalformedXML. The store reads them with a real
// parser: a commented-out part, an entity or CDATA is read as XML means it,
// never as a tag scanner would.
TEST(CompleteBody, ReadsWhatClientsSendAndRefusesWhatIsNotXml) {
    using Parts = std::vector<std::pair<int, std::string>>;
    // The rows fix some finer rules. Blanks around a part number are ignored but 1x is refused,
    // and a missing ETag reads as an empty string while a missing number refuses the whole body. A
    // root without parts gives an empty list, which is not the same as a refusal.
    const struct {
        const char* what;
        std::string body;
        std::optional<Parts> parts; // nullopt: MalformedXML
    } cases[] = {
        // ali-oss 6.23.0 (lib/common/multipart.js): a declaration, a line per
        // element, the ETag's quotes as they are.
        {"ali-oss",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload>\n"
         "<Part>\n<PartNumber>1</PartNumber>\n<ETag>\"AA\"</ETag>\n</Part>\n"
         "<Part>\n<PartNumber>2</PartNumber>\n<ETag>\"BB\"</ETag>\n</Part>\n"
         "</CompleteMultipartUpload>",
         Parts{{1, "\"AA\""}, {2, "\"BB\""}}},
        // Ours: one line, the quotes escaped.
        {"escaped quotes",
         "<CompleteMultipartUpload><Part><PartNumber>3</PartNumber><ETag>&quot;CC&quot;</ETag>"
         "</Part></CompleteMultipartUpload>",
         Parts{{3, "\"CC\""}}},
        {"CDATA",
         "<CompleteMultipartUpload><Part><PartNumber> 4 </PartNumber><ETag><![CDATA[\"D<\"]]>"
         "</ETag></Part></CompleteMultipartUpload>",
         Parts{{4, "\"D<\""}}},
        {"commented out",
         "<CompleteMultipartUpload><!-- <Part><PartNumber>9</PartNumber></Part> --><Part>"
         "<PartNumber>5</PartNumber><ETag>E</ETag></Part></CompleteMultipartUpload>",
         Parts{{5, "E"}}},
        {"no ETag",
         "<CompleteMultipartUpload><Part><PartNumber>6</PartNumber></Part>"
         "</CompleteMultipartUpload>",
         Parts{{6, ""}}},
        {"no parts", "<CompleteMultipartUpload/>", Parts{}},
        {"empty", "", std::nullopt},
        {"unclosed", "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber>", std::nullopt},
        {"crossed",
         "<CompleteMultipartUpload><Part><PartNumber>1</Part></PartNumber>"
         "</CompleteMultipartUpload>",
         std::nullopt},
        {"other root", "<Complete><Part><PartNumber>1</PartNumber></Part></Complete>",
         std::nullopt},
        {"two roots", "<CompleteMultipartUpload/><CompleteMultipartUpload/>", std::nullopt},
        {"unknown entity",
         "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&x;"
         "</ETag></Part></CompleteMultipartUpload>",
         std::nullopt},
        {"number with junk",
         "<CompleteMultipartUpload><Part><PartNumber>1x</PartNumber></Part>"
         "</CompleteMultipartUpload>",
         std::nullopt},
        {"no number",
         "<CompleteMultipartUpload><Part><ETag>A</ETag></Part>"
         "</CompleteMultipartUpload>",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = complete_request_parts(c.body);
        // Being fatal, this guarantees that got and c.parts are both set or both empty, so
        // dereferencing c.parts below is fine once got is known to be set.
        ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.what;
        if (!got) continue;
        Parts read;
        for (const auto& p : *got)
            read.emplace_back(p.number, p.etag);
        // Compares numbers and ETags in the order they were read, so swapped parts would fail.
        EXPECT_EQ(read, *c.parts) << c.what;
    }
    // The 100 nested elements are opened and closed properly, so the text is well-formed and the
    // refusal can't come from a syntax error.
    std::string deep = "<CompleteMultipartUpload>";
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    for (int i = 0; i < 100; ++i)
        deep += "</a>";
    deep += "</CompleteMultipartUpload>";
    EXPECT_FALSE(complete_request_parts(deep)) << "nesting beyond any request";
}

} // namespace
} // namespace quevra::standin
