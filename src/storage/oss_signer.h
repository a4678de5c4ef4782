#pragma once
// OSS request signature, version 1:
//   Authorization: OSS <AccessKeyId>:<base64(HMAC-SHA1(secret, StringToSign))>
//   StringToSign = VERB \n Content-MD5 \n Content-Type \n Date \n
//                  CanonicalizedOSSHeaders CanonicalizedResource
// Shared by the client and the stand-in, which must agree byte for byte.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quevra::storage {

// Temporary (STS) credentials; a long-lived key pair has an empty token.
struct Credentials {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Query parameters with optional value ("uploads" has none), not encoded.
using QueryList = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct SignInput {
    std::string verb;
    std::string contentMd5;
    std::string contentType;
    std::string date;   // the Date header, or x-oss-date when only that is sent
    HeaderList headers; // any headers; only x-oss-* are signed
    std::string bucket; // empty for service-level requests
    std::string key;    // raw UTF-8 object key, not percent-encoded
    QueryList query;    // only sub-resources are signed
};

// RFC 1123 date in GMT, as the Date header carries it.
std::string http_date(std::time_t t);

// True for query parameters that belong to the resource (uploads, uploadId,
// partNumber, acl, ...); ordinary parameters such as max-parts are not signed.
bool is_signed_subresource(std::string_view name);

// "name:value\n" per x-oss-* header: lower-case name, trimmed value, sorted.
std::string canonicalized_oss_headers(const HeaderList& headers);

// "/bucket/key" plus sorted sub-resources, e.g. "?partNumber=3&uploadId=ID".
std::string canonicalized_resource(const std::string& bucket, const std::string& key,
                                   const QueryList& query);

std::string string_to_sign(const SignInput& in);

// base64(HMAC-SHA1(secret, stringToSign)).
std::string signature_v1(std::string_view secret, std::string_view stringToSign);

// The complete Authorization header value.
std::string authorization_v1(const Credentials& cred, const SignInput& in);

} // namespace quevra::storage
