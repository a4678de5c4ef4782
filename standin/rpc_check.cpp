/*
 * Checks an HMAC-SHA1 signed request by computing its signature again and comparing the two.
 * check_rpc returns the first refusal it meets, testing in turn for required parameters, method
 * and version, key id, signature and time. rpc_signature signs the text that rpc_string_to_sign
 * builds from the sorted, encoded parameters. No state is kept between calls, so the nonce is only
 * handed back.
 */
#include "standin/rpc_check.h"

#include "standin/acs3_check.h"
#include "standin/sts_cipher.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>

namespace quevra::standin {

namespace {

std::string encoded(const std::string& s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the shift below within the 16 digits: 0xE4 gives %E4, where a signed
    // char could be negative and index outside kDigits.
    for (unsigned char c : s) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// Returns the first match as a pointer into params, valid only while that vector is neither
// changed nor destroyed.
const std::string* find(const RpcParams& params, const std::string& name) {
    for (const auto& p : params)
        if (p.first == name) return &p.second;
    return nullptr;
}

RpcResult refuse(int status, std::string code, std::string message) {
    return RpcResult{std::nullopt, RpcRefusal{status, std::move(code), std::move(message)}};
}

// Goes through all bytes instead of stopping at the first difference, so the time taken does not
// depend on where the two differ. Only unequal lengths end it early.
bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// One of the two names is enough, so a half-signed query still counts as RPC and check_rpc can
// answer it with MissingParameter.
bool is_rpc_signed(const RpcParams& query) {
    return find(query, "Signature") != nullptr || find(query, "SignatureMethod") != nullptr;
}

std::string rpc_string_to_sign(const std::string& method, const RpcParams& params) {
    RpcParams sorted;
    for (const auto& p : params)
        if (p.first != "Signature") sorted.push_back(p);
    // A stable sort keeps parameters of equal name in the order they came, query before form as
    // check_rpc joins them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonical;
    for (const auto& [name, value] : sorted)
        canonical += (canonical.empty() ? "" : "&") + encoded(name) + "=" + encoded(value);
    // The canonical text is encoded a second time here: a value "a b" is a%20b inside it and
    // a%2520b in the result, and its '=' and '&' become %3D and %26.
    return method + "&" + encoded("/") + "&" + encoded(canonical);
}

std::string rpc_signature(const std::string& method, const RpcParams& params,
                          const std::string& secret) {
    const std::string key = secret + "&";
    const std::string text = rpc_string_to_sign(method, params);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), d, &n);
    // The raw digest is encoded, not its hexadecimal form: 20 bytes give 28 characters.
    return base64_encode(std::string(reinterpret_cast<const char*>(d), n));
}

RpcResult check_rpc(const std::string& method, const RpcParams& query, const RpcParams& form,
                    const std::map<std::string, std::string>& secret_by_key_id, std::time_t now,
                    long window_s) {
    // Must run first, because the later steps dereference the result of find without a test. Only
    // the query is searched, so a required parameter sent in the form counts as missing.
    for (const char* required :
         {"Signature", "SignatureMethod", "SignatureVersion", "SignatureNonce", "AccessKeyId",
          "Timestamp", "Action", "Version"}) {
        if (!find(query, required))
            return refuse(400, "MissingParameter",
                          std::string("The parameter ") + required + " is missing from the query.");
    }
    if (*find(query, "SignatureMethod") != "HMAC-SHA1" || *find(query, "SignatureVersion") != "1.0")
        return refuse(400, "IncompleteSignature",
                      "Only SignatureMethod HMAC-SHA1, SignatureVersion 1.0 are served.");
    const auto secret = secret_by_key_id.find(*find(query, "AccessKeyId"));
    if (secret == secret_by_key_id.end())
        return refuse(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");

    RpcParams all = query;
    all.insert(all.end(), form.begin(), form.end());
    if (!same(rpc_signature(method, all, secret->second), *find(query, "Signature")))
        return refuse(400, "SignatureDoesNotMatch",
                      "Specified signature is not matched with our calculation.");

    const auto when = parse_acs_date(*find(query, "Timestamp"));
    if (!when) return refuse(400, "InvalidTimeStamp.Format", "Specified time stamp is malformed.");
    // The distance counts both ways, so a stamp too far in the future is refused as well; one
    // exactly window_s away passes.
    if (std::labs(static_cast<long>(now - *when)) > window_s)
        return refuse(400, "InvalidTimeStamp.Expired",
                      "Specified time stamp or date value is expired.");
    return RpcResult{RpcAccepted{*find(query, "AccessKeyId"), *find(query, "SignatureNonce"),
                                 *find(query, "Action"), *find(query, "Version")},
                     {}};
}

} // namespace quevra::standin
