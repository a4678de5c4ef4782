#pragma once
// The object store's side of request signatures, V1 (OSS <id>:<sig>, HMAC-SHA1)
// and V4 (OSS4-HMAC-SHA256), rebuilt from what arrived. Written apart from
// the client's signer so that a misreading shared by both cannot pass.

#include "oss_credentials.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quevra::standin {

// A request as the signature sees it.
struct OssRequest {
    std::string method;
    std::map<std::string, std::string> headers; // names lower case
    std::string bucket;                         // empty: service level
    std::string key;                            // decoded
    // Decoded query parameters in arrival order; "uploads" and "uploads="
    // both arrive as an empty value, and both are signed as "uploads".
    std::vector<std::pair<std::string, std::string>> query;
};

struct OssRefusal {
    int status = 403;
    std::string code;
    std::string message;
    std::string stringToSign;     // echoed with SignatureDoesNotMatch, as OSS does
    std::string canonicalRequest; // V4 only
    std::string accessKeyId;      // echoed with InvalidAccessKeyId
};

struct OssAuthOptions {
    std::string region = "cn-beijing"; // V4 scopes must name it
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::chrono::seconds allowedSkew{15 * 60};
    bool everyTokenExpired = false; // a fault switch
};

// Sub-resources: the query parameters V1 signs (ordinary ones such as
// max-parts are not).
bool is_sub_resource(const std::string& name);

// V1: VERB \n Content-MD5 \n Content-Type \n Date \n x-oss-headers resource.
std::string v1_string_to_sign(const OssRequest& request);
std::string v1_signature(const std::string& secret, const std::string& stringToSign);

// V4: the canonical request, its string to sign and the signature.
std::string v4_canonical_request(const OssRequest& request,
                                 const std::vector<std::string>& additionalHeaders);
std::string v4_string_to_sign(const std::string& canonicalRequest, const std::string& isoTime,
                              const std::string& day, const std::string& region);
std::string v4_signature(const std::string& secret, const std::string& day,
                         const std::string& region, const std::string& stringToSign);

// nullopt when the request is signed by known, current credentials;
// otherwise the refusal OSS gives.
std::optional<OssRefusal> check_oss_signature(const OssRequest& request,
                                              CredentialLookup& credentials,
                                              const OssAuthOptions& options);

} // namespace quevra::standin
