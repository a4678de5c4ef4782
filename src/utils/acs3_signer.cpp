/*
 * Turns a request into one canonical text, so that signer and receiver hash identical bytes, and
 * signs that text with an HMAC. sign_in_place stamps the request with time, nonce and body hash,
 * then hands it to sign, which filters the headers, joins them with query and body hash, and
 * derives the authorization value. The RPC pair is a separate path with its own canonical text.
 * Nothing is kept between calls, and a request must be complete before it is signed: a later
 * change to a covered part no longer matches the signature.
 */
#include "utils/acs3_signer.h"

#include "base/hex.h"
#include "base/text.h"
#include "platform/platform.h"
#include "utils/base64.h"
#include "utils/hmac.h"
#include "utils/random.h"

#include <openssl/evp.h>

#include <algorithm>

namespace quevra::acs3 {

std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    return to_hex(out, len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    const std::string raw = hmac_sha256(key, data);
    return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string utc_timestamp(std::time_t t) {
    const std::tm tm = platform::utc_time(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The comparison is case-sensitive, so "Host" would stay unsigned. rfind with position 0 is a
// prefix test. "authorization" doesn't qualify, so a signature never covers an earlier one.
bool is_signed_header(std::string_view name) {
    return name == "host" || name == "content-type" || name.rfind("x-acs-", 0) == 0;
}

std::string canonical_query(std::vector<std::pair<std::string, std::string>> query) {
    // Pairs sort by raw key, then raw value, before encoding. Repeated keys are kept: b=2, a=3,
    // a=1 gives a=1&a=3&b=2.
    std::sort(query.begin(), query.end());
    std::string out;
    for (const auto& [key, value] : query) {
        if (!out.empty()) out += '&';
        out += percent_encode(key) + "=" + percent_encode(value);
    }
    return out;
}

Signature sign(const Request& request, std::string_view access_key_id,
               std::string_view access_key_secret) {
    Signature s;
    std::string canonical_headers;
    // std::map keeps the names sorted.
    for (const auto& [name, value] : request.headers) {
        if (!is_signed_header(name)) continue;
        // Every header line ends in its own newline, so the one added after the block below leaves
        // an empty line before the list of names.
        canonical_headers += name + ":" + std::string(trim(value)) + "\n";
        if (!s.signed_headers.empty()) s.signed_headers += ';';
        s.signed_headers += name;
    }
    // The path enters as it stands, without encoding. An empty query still takes up its line.
    s.canonical_request = request.method + "\n" + request.path + "\n" +
                          canonical_query(request.query) + "\n" + canonical_headers + "\n" +
                          s.signed_headers + "\n" + sha256_hex(request.body);
    s.string_to_sign = "ACS3-HMAC-SHA256\n" + sha256_hex(s.canonical_request);
    s.signature = hmac_sha256_hex(access_key_secret, s.string_to_sign);
    s.authorization = "ACS3-HMAC-SHA256 Credential=" + std::string(access_key_id) +
                      ",SignedHeaders=" + s.signed_headers + ",Signature=" + s.signature;
    return s;
}

void sign_in_place(Request& request, std::string_view access_key_id,
                   std::string_view access_key_secret, std::time_t now) {
    // These three must be set before sign runs, because their x-acs- prefix puts them among the
    // signed headers.
    request.headers["x-acs-date"] = utc_timestamp(now);
    request.headers["x-acs-signature-nonce"] = random_hex(16);
    request.headers["x-acs-content-sha256"] = sha256_hex(request.body);
    request.headers.erase("authorization");
    request.headers["authorization"] =
        sign(request, access_key_id, access_key_secret).authorization;
}

std::string rpc_string_to_sign(std::string_view method,
                               const std::map<std::string, std::string>& parameters) {
    std::string canonical;
    for (const auto& [key, value] : parameters) {
        if (!canonical.empty()) canonical += '&';
        canonical += percent_encode(key) + "=" + percent_encode(value);
    }
    // The canonical text is encoded a second time here, so the value "a b" is first a%20b and ends
    // as a%2520b, while its "=" becomes %3D.
    return std::string(method) + "&" + percent_encode("/") + "&" + percent_encode(canonical);
}

std::string rpc_signature(std::string_view method,
                          const std::map<std::string, std::string>& parameters,
                          std::string_view access_key_secret) {
    const std::string key = std::string(access_key_secret) + "&";
    return base64_encode(hmac_sha1(key, rpc_string_to_sign(method, parameters)));
}

} // namespace quevra::acs3
