#pragma once
// Request signatures of Alibaba Cloud's OpenAPI: ACS3-HMAC-SHA256 (what the
// official SDKs send today) and the older RPC HMAC-SHA1 form. The results are
// signing material: never write them to a diagnostic.

#include "utils/url.h"

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quevra::acs3 {

// Unreserved A-Z a-z 0-9 - _ . ~ stay; every other byte becomes %XX (upper
// case), space included.
inline std::string rfc3986_encode(std::string_view bytes) {
    return percent_encode(bytes);
}

std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// "YYYY-MM-DDThh:mm:ssZ" of UTC.
std::string utc_timestamp(std::time_t t);

struct Request {
    std::string method;
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> query; // raw values
    std::map<std::string, std::string> headers;             // names lower case
    std::string body;
};

// True for the headers that enter the signature: host, content-type and
// every x-acs-* header.
bool is_signed_header(std::string_view lower_name);

// Keys sorted, "key=RFC3986(value)" joined by "&".
std::string canonical_query(std::vector<std::pair<std::string, std::string>> query);

struct Signature {
    std::string canonical_request;
    std::string string_to_sign;
    std::string signed_headers;
    std::string signature; // hex
    std::string authorization;
};

Signature sign(const Request& request, std::string_view access_key_id,
               std::string_view access_key_secret);

// Fills x-acs-date, x-acs-signature-nonce and x-acs-content-sha256 for a
// request about to be sent, then sets "authorization".
void sign_in_place(Request& request, std::string_view access_key_id,
                   std::string_view access_key_secret, std::time_t now);

// The RPC form: every query and body parameter, sorted and encoded into
// METHOD&%2F&<encoded canonical query>, signed with HMAC-SHA1 under
// secret + "&", Base64.
std::string rpc_string_to_sign(std::string_view method,
                               const std::map<std::string, std::string>& parameters);
std::string rpc_signature(std::string_view method,
                          const std::map<std::string, std::string>& parameters,
                          std::string_view access_key_secret);

} // namespace quevra::acs3
