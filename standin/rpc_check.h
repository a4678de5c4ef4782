#pragma once
// The service's side of the older RPC signature (SignatureMethod HMAC-SHA1,
// SignatureVersion 1.0) that the official SDKs still send when asked: every
// query and form parameter but Signature, RFC 3986 encoded and sorted, signed
// as METHOD&%2F&encode(canonical query). Written apart from the client's code
// so that a misreading shared by both cannot pass.

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quevra::standin {

using RpcParams = std::vector<std::pair<std::string, std::string>>; // decoded

struct RpcRefusal {
    int status = 400;
    std::string code;
    std::string message; // never quotes signing input
};

struct RpcAccepted {
    std::string access_key_id;
    std::string nonce;
    std::string action;
    std::string version;
};

struct RpcResult {
    std::optional<RpcAccepted> accepted;
    RpcRefusal refusal;
};

// True when the query carries an RPC signature rather than an ACS3 header.
bool is_rpc_signed(const RpcParams& query);

std::string rpc_string_to_sign(const std::string& method, const RpcParams& params);
std::string rpc_signature(const std::string& method, const RpcParams& params,
                          const std::string& secret);

// `query` and `form` (the form body's fields; empty for other bodies) as they
// arrived. Accepted, or the service's refusal: MissingParameter, IncompleteSignature,
// InvalidAccessKeyId.NotFound, SignatureDoesNotMatch, InvalidTimeStamp.Format,
// InvalidTimeStamp.Expired. Nonces are left to the caller.
RpcResult check_rpc(const std::string& method, const RpcParams& query, const RpcParams& form,
                    const std::map<std::string, std::string>& secret_by_key_id, std::time_t now,
                    long window_s);

} // namespace quevra::standin
