/*
 * Checks the request signature from the inside out: the canonicalized resource, the string to sign
 * that contains it, and the Authorization value made from that string and the credentials. The
 * signature is compared with an HMAC computed directly through OpenSSL, and the expected strings
 * are written out by hand. The date format is tested too, since the date is one of the signed
 * lines.
 */
#include "storage/oss_signer.h"

#include "utils/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quevra::storage {
namespace {

// HMAC-SHA1 straight from OpenSSL, so the expectation does not come from
// the code under test.
std::string reference_signature(const std::string& secret, const std::string& data) {
    // Large enough for any digest OpenSSL offers; HMAC sets len to the bytes really written, 20
    // for SHA-1, and only those are encoded.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    return base64_encode(std::string_view(reinterpret_cast<char*>(mac), len));
}

TEST(OssSigner, UploadPartWithStsTokenFollowsTheDocumentedLayout) {
    SignInput in;
    in.verb = "PUT";
    in.contentMd5 = "eB5eJF1ptWaXm4bijSPyxw==";
    in.contentType = "application/octet-stream";
    in.date = "Thu, 17 Nov 2005 18:49:58 GMT";
    // Mixed case, padding and unsorted order are deliberate input for the canonical form. Host and
    // Content-Length do not start with x-oss- and must be missing from the expected string.
    in.headers = {{"Host", "bkt.oss-cn-beijing.aliyuncs.com"},
                  {"X-OSS-Meta-Author", "  alice  "},
                  {"x-oss-security-token", "CAIS-token+/="},
                  {"Content-Length", "1048576"}};
    in.bucket = "bkt";
    in.key = "视频/a b+c.mp4";
    // uploadId comes before partNumber here and after it in the expected string, while max-parts
    // is dropped because it is not a signed sub-resource.
    in.query = {
        {"uploadId", "0004B9894A22E5B1888A1E29F823****"}, {"partNumber", "3"}, {"max-parts", "5"}};

    // Headers lower-cased, trimmed and sorted; the key unencoded; only the
    // sub-resources, sorted, in the resource.
    const std::string expected =
        "PUT\n"
        "eB5eJF1ptWaXm4bijSPyxw==\n"
        "application/octet-stream\n"
        "Thu, 17 Nov 2005 18:49:58 GMT\n"
        "x-oss-meta-author:alice\n"
        "x-oss-security-token:CAIS-token+/=\n"
        "/bkt/视频/a b+c.mp4?partNumber=3&uploadId=0004B9894A22E5B1888A1E29F823****";
    // Checked before the signature, so a wrong layout shows as readable text and not just as two
    // different digests.
    EXPECT_EQ(string_to_sign(in), expected);

    const Credentials cred{"STS.NUgYrLnoC37mZZCNnAbez2BDg",
                           "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", "CAIS-token+/="};
    EXPECT_EQ(authorization_v1(cred, in), "OSS STS.NUgYrLnoC37mZZCNnAbez2BDg:" +
                                              reference_signature(cred.accessKeySecret, expected));
}

// A parameter without a value is written as its bare name, with no equals sign. An empty key still
// leaves the slash after the bucket, and with no bucket either only "/" remains.
TEST(OssSigner, CanonicalizedResource) {
    struct Case {
        std::string bucket, key;
        QueryList query;
        std::string expected;
    } cases[] = {
        {"bkt", "k", {{"uploads", std::nullopt}}, "/bkt/k?uploads"},
        {"bkt", "k", {{"uploadId", "ID"}}, "/bkt/k?uploadId=ID"},
        {"bkt",
         "k",
         {{"uploadId", "ID"},
          {"max-parts", "1000"},
          {"part-number-marker", "7"},
          {"encoding-type", "url"}},
         "/bkt/k?uploadId=ID"},
        {"bkt", "dir/x y", {}, "/bkt/dir/x y"},
        {"bkt", "", {{"acl", std::nullopt}}, "/bkt/?acl"},
        {"", "", {}, "/"},
        {"bkt",
         "k",
         {{"response-content-type", "text/plain"}, {"acl", std::nullopt}},
         "/bkt/k?acl&response-content-type=text/plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalized_resource(c.bucket, c.key, c.query), c.expected) << c.expected;
}

TEST(OssSigner, GetWithoutBodyHasEmptyDigestAndTypeLines) {
    SignInput in;
    in.verb = "GET";
    in.date = "Mon, 01 Jan 2024 00:00:00 GMT";
    in.bucket = "b";
    in.key = "k";
    // The digest and type lines stay even when empty, hence three line breaks after GET; leaving
    // one out would shift the date into another field. With no x-oss- headers, the resource
    // follows the date directly.
    EXPECT_EQ(string_to_sign(in), "GET\n\n\nMon, 01 Jan 2024 00:00:00 GMT\n/b/k");
}

TEST(OssSigner, HttpDateIsRfc1123Gmt) {
    // The epoch checks the zero-padded day and time.
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(1132253398), "Thu, 17 Nov 2005 18:49:58 GMT");
}

} // namespace
} // namespace quevra::storage
