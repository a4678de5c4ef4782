/*
 * Builds the Authorization value of a signed OSS request. authorization_v1 has string_to_sign join
 * the verb, content fields and date with the canonical headers and resource, and signature_v1
 * turns that text into a base64 HMAC. These functions share no state; what is signed depends on
 * the SignInput alone. http_date stands apart and formats a time that a caller can place in
 * SignInput::date.
 */
#include "storage/oss_signer.h"

#include "base/text.h"
#include "platform/platform.h"
#include "utils/base64.h"
#include "utils/hmac.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace quevra::storage {

std::string http_date(std::time_t t) {
    const std::tm tm = platform::utc_time(t);
    // Fixed English names: strftime would follow the locale.
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The usual result, such as "Sun, 06 Nov 1994 08:49:37 GMT", takes 29 characters and the
    // terminating zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

bool is_signed_subresource(std::string_view name) {
    // The search is linear, so the order of names is free, but the array size must follow the
    // list: a size too large would add empty names that match an empty parameter.
    static constexpr std::array<std::string_view, 36> kNames{
        "acl",        "append",     "bucketInfo",  "cname",          "comp",      "cors",
        "delete",     "encryption", "endTime",     "inventory",      "lifecycle", "live",
        "location",   "logging",    "objectMeta",  "partNumber",     "policy",    "position",
        "qos",        "referer",    "replication", "requestPayment", "restore",   "security-token",
        "sequential", "startTime",  "stat",        "status",         "symlink",   "tagging",
        "uploadId",   "uploads",    "versionId",   "versioning",     "website",   "x-oss-process"};
    if (name.rfind("response-", 0) == 0) return true; // response-content-type and friends
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string canonicalized_oss_headers(const HeaderList& headers) {
    std::vector<std::pair<std::string, std::string>> picked;
    for (const auto& [name, value] : headers) {
        std::string n = ascii_lower(trim(name));
        // The name is already lower-case here, so "X-OSS-Date" is picked too.
        if (n.rfind("x-oss-", 0) != 0) continue;
        picked.emplace_back(std::move(n), std::string(trim(value)));
    }
    // Headers with equal names keep the order they were given in, each on its own line.
    std::stable_sort(picked.begin(), picked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [n, v] : picked)
        out += n + ":" + v + "\n";
    return out;
}

std::string canonicalized_resource(const std::string& bucket, const std::string& key,
                                   const QueryList& query) {
    std::string out = "/";
    // Without a bucket the key is ignored and the path is just "/"; a bucket with an empty key
    // gives "/bucket/".
    if (!bucket.empty()) out += bucket + "/" + key;
    std::vector<std::pair<std::string, std::optional<std::string>>> sub;
    for (const auto& q : query)
        if (is_signed_subresource(q.first)) sub.push_back(q);
    std::stable_sort(sub.begin(), sub.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    char sep = '?';
    for (const auto& [n, v] : sub) {
        out += sep;
        out += n;
        // No value and an empty value sign differently: "?uploads" against "?uploads=".
        if (v) out += "=" + *v;
        sep = '&';
    }
    return out;
}

std::string string_to_sign(const SignInput& in) {
    // An empty field still contributes its newline. The header block ends in its own newline or is
    // empty, so no separator precedes the resource.
    return in.verb + "\n" + in.contentMd5 + "\n" + in.contentType + "\n" + in.date + "\n" +
           canonicalized_oss_headers(in.headers) +
           canonicalized_resource(in.bucket, in.key, in.query);
}

std::string signature_v1(std::string_view secret, std::string_view stringToSign) {
    return base64_encode(hmac_sha1(secret, stringToSign));
}

std::string authorization_v1(const Credentials& cred, const SignInput& in) {
    // The security token is not read here; it is signed only if the caller also lists it in the
    // headers or query.
    return "OSS " + cred.accessKeyId + ":" + signature_v1(cred.accessKeySecret, string_to_sign(in));
}

} // namespace quevra::storage
