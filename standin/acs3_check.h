#pragma once
// The service's side of ACS3-HMAC-SHA256: rebuilds the canonical request from
// what arrived and refuses what the real service refuses. Written apart from
// the client's signer so that a bug in one cannot cancel itself out in the
// other.

#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace quevra::standin {

struct Acs3Request {
    std::string method;
    std::string path;                           // as sent
    std::string raw_query;                      // as sent, without '?'
    std::map<std::string, std::string> headers; // names lower case
    std::string body;
};

struct Acs3Refusal {
    int status = 400;
    std::string code;
    std::string message; // never quotes signing input
};

struct Acs3Accepted {
    std::string access_key_id;
    std::string nonce;
};

// Accepted, or the refusal the service would give: IncompleteSignature,
// InvalidAccessKeyId.NotFound, SignatureDoesNotMatch, InvalidTimeStamp.Expired.
// The nonce is left to the caller, who keeps the ones already used.
struct Acs3Result {
    std::optional<Acs3Accepted> accepted;
    Acs3Refusal refusal;
};

Acs3Result check_acs3(const Acs3Request& request,
                      const std::map<std::string, std::string>& secret_by_key_id, std::time_t now,
                      long window_s);

// Parses "YYYY-MM-DDThh:mm:ssZ" as UTC.
std::optional<std::time_t> parse_acs_date(const std::string& text);

} // namespace quevra::standin
