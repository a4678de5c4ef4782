/*
 * Checks the Authorization header of an object-storage request by computing the signature again
 * from the request and comparing the two. check_oss_signature() drives it: a parser for the
 * header's version fills a Claim, the lookup supplies the secret, the date is held against the
 * clock, and the builders for that version produce the expected signature. A result of nullopt
 * means accepted; otherwise the result is the refusal to answer with. The builders match header
 * names in lower case, so the request has to carry them that way.
 */
#include "oss_auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <set>

namespace quevra::standin {

namespace {

using Clock = std::chrono::system_clock;

// Serves both to recognise a V4 header and as the first line of the V4 string to sign.
constexpr const char* kV4Algorithm = "OSS4-HMAC-SHA256";
// Ends the credential scope and is also the last input to the signing key, so both sides must use
// the same text.
constexpr const char* kV4Terminator = "aliyun_v4_request";

// Strips spaces and tabs at the ends only; blanks inside stay, and a string of nothing but blanks
// becomes empty.
std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// High half of the byte first, in lower case: 0xAF gives "af". The case matters because the V4
// signature is compared as text.
std::string hex(const unsigned char* d, unsigned n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += kDigits[d[i] >> 4];
        out += kDigits[d[i] & 15];
    }
    return out;
}

// Returns the raw bytes, 20 for SHA-1 and 32 for SHA-256, because V4 uses each result as the next
// key. They may include zero bytes, so the length is passed on explicitly.
std::string hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), d, &n);
    return std::string(reinterpret_cast<const char*>(d), n);
}

std::string base64(const std::string& bytes) {
    // Every started group of 3 bytes takes 4 characters: a 20-byte SHA-1 result needs 4 * 7 = 28.
    // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string sha256_hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    return hex(d, n);
}

// RFC 3986: unreserved bytes stay, everything else %XX upper case.
std::string uri_encoded(const std::string& s, bool keepSlash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so that a UTF-8 byte such as 0xE6 gives "%E6"; a negative char would index
    // outside the table.
    for (unsigned char c : s) {
        // A slash stays only in a path, where it separates segments; in a query name or value
        // "a/b" becomes "a%2Fb".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                          (keepSlash && c == '/');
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

// Gathers the differences of all bytes instead of stopping at the first, so for equal lengths the
// time taken does not show how much matched.
bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Null means the header was not sent, which V4 has to tell apart from one sent empty.
// header_or_empty() treats both alike.
const std::string* header(const OssRequest& r, const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? nullptr : &it->second;
}

std::string header_or_empty(const OssRequest& r, const std::string& name) {
    const std::string* v = header(r, name);
    return v ? *v : std::string();
}

// Also false when the range runs past the end, so a true result makes number() usable on the same
// range.
bool all_digits(const std::string& s, std::size_t from, std::size_t n) {
    if (from + n > s.size()) return false;
    return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + n),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The range must have passed all_digits() first: std::stoi throws on text that does not start with
// a number.
int number(const std::string& s, std::size_t from, std::size_t n) {
    return std::stoi(s.substr(from, n));
}

std::optional<Clock::time_point> civil(int y, int mo, int d, int h, int mi, int s) {
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{unsigned(mo)},
                                          std::chrono::day{unsigned(d)}};
    // ok() refuses days such as 30 February. Second 60 is let through for leap seconds, so
    // 23:59:60 becomes midnight of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
           std::chrono::seconds{s};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Clock::time_point> parse_rfc1123(const std::string& s) {
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The format has a fixed width of 29 characters, so each part sits at a known offset: day at
    // 5, month at 8, year at 12, time from 17.
    if (s.size() != 29 || s.compare(3, 2, ", ") != 0 || s.compare(25, 4, " GMT") != 0)
        return std::nullopt;
    const auto month = std::find_if(kMonths.begin(), kMonths.end(),
                                    [&](const char* m) { return s.compare(8, 3, m) == 0; });
    if (month == kMonths.end() || !all_digits(s, 5, 2) || !all_digits(s, 12, 4) ||
        !all_digits(s, 17, 2) || !all_digits(s, 20, 2) || !all_digits(s, 23, 2) || s[16] != ' ' ||
        s[19] != ':' || s[22] != ':')
        return std::nullopt;
    // Months count from 1 and the table from 0: "Nov" is at index 10 and gives 11.
    return civil(number(s, 12, 4), static_cast<int>(month - kMonths.begin()) + 1, number(s, 5, 2),
                 number(s, 17, 2), number(s, 20, 2), number(s, 23, 2));
}

// "20250101T000000Z"
std::optional<Clock::time_point> parse_iso_basic(const std::string& s) {
    // Eight date digits, 'T' at 8, six time digits from 9 and 'Z' at 15 make up the 16 characters.
    if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z' || !all_digits(s, 0, 8) ||
        !all_digits(s, 9, 6))
        return std::nullopt;
    return civil(number(s, 0, 4), number(s, 4, 2), number(s, 6, 2), number(s, 9, 2),
                 number(s, 11, 2), number(s, 13, 2));
}

// Keeps empty pieces: "a//b" gives three, and an empty string gives one empty piece. parse_v4()
// relies on this to count the scope's parts and to notice an empty header name.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        // For the last piece `at` is npos, and substr() cuts the oversized length to what is left.
        out.push_back(s.substr(from, at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// Leaves the detail fields at their defaults; check_oss_signature() fills them for an unknown key
// and for a signature that does not match.
OssRefusal refusal(int status, std::string code, std::string message) {
    OssRefusal r;
    r.status = status;
    r.code = std::move(code);
    r.message = std::move(message);
    return r;
}

OssRefusal invalid_argument(std::string message) {
    return refusal(400, "InvalidArgument", std::move(message));
}

// What the Authorization header names, in either version.
struct Claim {
    // Selects the date format and the signing rules. The other fields are only what the sender
    // states until the signature has matched.
    bool v4 = false;
    std::string accessKeyId;
    std::string signature;
    std::string day;    // V4 scope
    std::string region; // V4 scope
    // Lower-case names in the order sent, which parse_v4() has found to be sorted. Stays empty for
    // V1.
    std::vector<std::string> additionalHeaders;
};

// The caller has already matched "OSS ", whose 4 characters are dropped here. What remains is
// "<id>:<signature>", and both parts must be non-empty.
std::optional<OssRefusal> parse_v1(const std::string& auth, Claim& claim) {
    const std::string rest = auth.substr(4);
    // The last colon is the divider, since a Base64 signature contains none.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
        return invalid_argument("Authorization header is invalid.");
    claim.accessKeyId = rest.substr(0, colon);
    claim.signature = rest.substr(colon + 1);
    return std::nullopt;
}

std::optional<OssRefusal> parse_v4(const std::string& auth, Claim& claim) {
    claim.v4 = true;
    std::map<std::string, std::string> fields;
    // Skips the 16 characters of the algorithm name and the space the caller has matched. The
    // items may have blanks around the commas, which trimmed() takes off.
    for (const std::string& item : split(auth.substr(std::string(kV4Algorithm).size() + 1), ',')) {
        const std::string t = trimmed(item);
        // Only the first '=' divides, so a value may contain more of them. If a name comes twice,
        // the later value replaces the earlier one.
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) return invalid_argument("Authorization header is invalid.");
        fields[t.substr(0, eq)] = t.substr(eq + 1);
    }
    if (!fields.count("Credential") || !fields.count("Signature"))
        return invalid_argument("Credential and Signature are required in the Authorization.");
    // The scope has five parts, as in "ID/20250101/cn-beijing/oss/aliyun_v4_request". Only its
    // form is checked here; check_oss_signature() compares day and region with the request's date
    // and the configured region.
    const auto scope = split(fields["Credential"], '/');
    if (scope.size() != 5 || scope[0].empty() || scope[1].size() != 8 ||
        !all_digits(scope[1], 0, 8) || scope[2].empty() || scope[3] != "oss" ||
        scope[4] != kV4Terminator)
        return invalid_argument("Invalid credential in Authorization header.");
    claim.accessKeyId = scope[0];
    claim.day = scope[1];
    claim.region = scope[2];
    claim.signature = fields["Signature"];
    // The field is optional, but once present it must name something: split() would turn an empty
    // value into a list with one empty name.
    if (const auto it = fields.find("AdditionalHeaders"); it != fields.end()) {
        if (it->second.empty()) return invalid_argument("AdditionalHeaders is empty.");
        claim.additionalHeaders = split(it->second, ';');
        for (const auto& name : claim.additionalHeaders) {
            const bool lower =
                std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            if (name.empty() || !lower)
                return invalid_argument("AdditionalHeaders holds an empty or upper-case name.");
        }
        // The canonical request joins these names as sent but takes its header lines from a sorted
        // set, so sorted input keeps both in the same order.
        if (!std::is_sorted(claim.additionalHeaders.begin(), claim.additionalHeaders.end()))
            return invalid_argument("AdditionalHeaders is not sorted.");
    }
    return std::nullopt;
}

} // namespace

// V1 signs only the query parameters named here; another one, such as "prefix", stays out of the
// string to sign. Names are case-sensitive. Adding or removing one changes the expected signature
// of V1 requests that carry it, so the table has to agree with what clients sign.
bool is_sub_resource(const std::string& name) {
    static const std::set<std::string> kNames{"acl",
                                              "append",
                                              "bucketInfo",
                                              "callback",
                                              "callback-var",
                                              "cname",
                                              "comp",
                                              "continuation-token",
                                              "cors",
                                              "delete",
                                              "encryption",
                                              "endTime",
                                              "img",
                                              "inventory",
                                              "lifecycle",
                                              "live",
                                              "location",
                                              "logging",
                                              "objectInfo",
                                              "objectMeta",
                                              "partNumber",
                                              "policy",
                                              "position",
                                              "qos",
                                              "referer",
                                              "regionList",
                                              "replication",
                                              "replicationLocation",
                                              "replicationProgress",
                                              "requestPayment",
                                              "restore",
                                              "security-token",
                                              "sequential",
                                              "startTime",
                                              "stat",
                                              "status",
                                              "style",
                                              "styleName",
                                              "symlink",
                                              "tagging",
                                              "udf",
                                              "udfApplication",
                                              "udfApplicationLog",
                                              "udfId",
                                              "udfImage",
                                              "udfImageDesc",
                                              "udfName",
                                              "uploadId",
                                              "uploads",
                                              "versionId",
                                              "versioning",
                                              "versions",
                                              "vod",
                                              "website",
                                              "worm",
                                              "wormExtend",
                                              "wormId",
                                              "x-oss-process",
                                              "x-oss-traffic-limit"};
    return name.rfind("response-", 0) == 0 || kNames.count(name) > 0;
}

std::string v1_string_to_sign(const OssRequest& r) {
    // check_oss_signature() uses the same fallback, so the date tested against the clock is the
    // one signed here. A missing header leaves its line empty, which keeps the number of lines
    // before the x-oss- headers fixed.
    std::string date = header_or_empty(r, "date");
    if (date.empty()) date = header_or_empty(r, "x-oss-date");
    std::string out = r.method + "\n" + header_or_empty(r, "content-md5") + "\n" +
                      header_or_empty(r, "content-type") + "\n" + date + "\n";
    for (const auto& [name, value] : r.headers) // a std::map: already sorted
        if (name.rfind("x-oss-", 0) == 0) out += name + ":" + trimmed(value) + "\n";
    // Bucket "demo" with key "a/b.txt" gives "/demo/a/b.txt", and a request without a bucket just
    // "/". The key goes in without percent-encoding, unlike in V4.
    out += "/";
    if (!r.bucket.empty()) out += r.bucket + "/" + r.key;
    std::vector<std::pair<std::string, std::string>> sub;
    for (const auto& q : r.query)
        if (is_sub_resource(q.first)) sub.push_back(q);
    // Sorted by name alone; the stable sort leaves repeated names in the order the request had
    // them.
    std::stable_sort(sub.begin(), sub.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The first parameter follows '?', the later ones '&': uploadId=X and partNumber=2 become
    // "?partNumber=2&uploadId=X".
    char sep = '?';
    for (const auto& [name, value] : sub) {
        out += sep + name;
        if (!value.empty()) out += "=" + value; // an empty value signs as the bare name
        sep = '&';
    }
    return out;
}

// The result is Base64 text, the form in which the V1 header carries its signature.
std::string v1_signature(const std::string& secret, const std::string& stringToSign) {
    return base64(hmac(EVP_sha1(), secret, stringToSign));
}

std::string v4_canonical_request(const OssRequest& r,
                                 const std::vector<std::string>& additionalHeaders) {
    // Built unencoded and encoded as a whole at the end with slashes kept: key "a b/c" in bucket
    // "demo" becomes "/demo/a%20b/c".
    std::string uri = "/";
    if (!r.bucket.empty()) uri += r.bucket + "/" + r.key;
    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [name, value] : r.query)
        query.emplace_back(uri_encoded(name, false), uri_encoded(value, false));
    // Sorting comes after encoding, so the order is that of the encoded text, and repeated names
    // are ordered by value. Unlike V1, V4 signs all query parameters.
    std::sort(query.begin(), query.end());
    std::string canonicalQuery;
    for (const auto& [name, value] : query) {
        if (!canonicalQuery.empty()) canonicalQuery += '&';
        canonicalQuery += name;
        if (!value.empty()) canonicalQuery += "=" + value;
    }
    // The set merges the additional headers with those signed whenever they are present. A name in
    // both groups gives one line, and the lines come out sorted.
    std::set<std::string> signedNames(additionalHeaders.begin(), additionalHeaders.end());
    for (const auto& [name, value] : r.headers)
        if (name == "content-type" || name == "content-md5" || name.rfind("x-oss-", 0) == 0)
            signedNames.insert(name);
    std::string headers;
    for (const auto& name : signedNames)
        headers += name + ":" + trimmed(header_or_empty(r, name)) + "\n";
    // Lists only the additional names, such as "host;range"; the headers that are signed in any
    // case are not named.
    std::string joined;
    for (const auto& name : additionalHeaders)
        joined += (joined.empty() ? "" : ";") + name;
    // Each header line already ends in a line break, so the one added after them leaves an empty
    // line before the list of names.
    return r.method + "\n" + uri_encoded(uri, true) + "\n" + canonicalQuery + "\n" + headers +
           "\n" + joined + "\n" + header_or_empty(r, "x-oss-content-sha256");
}

// Holds the canonical request only as its SHA-256, next to the time and the scope, so the
// signature is tied to the day and region as well.
std::string v4_string_to_sign(const std::string& canonicalRequest, const std::string& isoTime,
                              const std::string& day, const std::string& region) {
    return std::string(kV4Algorithm) + "\n" + isoTime + "\n" + day + "/" + region + "/oss/" +
           kV4Terminator + "\n" + sha256_hex(canonicalRequest);
}

std::string v4_signature(const std::string& secret, const std::string& day,
                         const std::string& region, const std::string& stringToSign) {
    // The key is derived in a chain of day, region, "oss" and terminator, each raw result keying
    // the next step. The order is part of the scheme, and the final key fits one day and one
    // region only.
    std::string key = hmac(EVP_sha256(), "aliyun_v4" + secret, day);
    key = hmac(EVP_sha256(), key, region);
    key = hmac(EVP_sha256(), key, "oss");
    key = hmac(EVP_sha256(), key, kV4Terminator);
    const std::string mac = hmac(EVP_sha256(), key, stringToSign);
    return hex(reinterpret_cast<const unsigned char*>(mac.data()),
               static_cast<unsigned>(mac.size()));
}

// OSS's order: who is asking, whether the token is theirs and current, the
// time, then the signature.
std::optional<OssRefusal> check_oss_signature(const OssRequest& r, CredentialLookup& credentials,
                                              const OssAuthOptions& options) {
    const std::string* auth = header(r, "authorization");
    // No header, or an empty one, counts as an anonymous request and gets a 403; a header that is
    // present but malformed gets a 400 below.
    if (!auth || auth->empty())
        return refusal(403, "AccessDenied",
                       "You have no right to access this object because of bucket acl.");
    Claim claim;
    std::optional<OssRefusal> malformed;
    // The space belongs to both prefixes: it keeps "OSS4-..." out of the V1 branch, and the
    // parsers skip it unchecked.
    if (auth->rfind("OSS ", 0) == 0)
        malformed = parse_v1(*auth, claim);
    else if (auth->rfind(std::string(kV4Algorithm) + " ", 0) == 0)
        malformed = parse_v4(*auth, claim);
    else
        malformed = invalid_argument("Authorization header is invalid.");
    if (malformed) return malformed;

    const auto cred = credentials.find(claim.accessKeyId);
    if (!cred) {
        OssRefusal out =
            refusal(403, "InvalidAccessKeyId",
                    "The OSS Access Key Id you provided does not exist in our records.");
        out.accessKeyId = claim.accessKeyId;
        return out;
    }
    // Credentials without a token skip this test. The token travels in an x-oss- header, so both
    // versions sign it too.
    if (!cred->securityToken.empty() &&
        header_or_empty(r, "x-oss-security-token") != cred->securityToken)
        return refusal(403, "InvalidSecurityToken", "The security token you provided is invalid.");
    // The end is exclusive: at the very second of `expires` the credentials no longer count.
    // Without an expiry only everyTokenExpired refuses them, and that switch also hits credentials
    // that have no token.
    if (options.everyTokenExpired || (cred->expires && options.now >= *cred->expires))
        return refusal(403, "SecurityTokenExpired", "The security token you provided has expired.");

    std::optional<Clock::time_point> when;
    std::string isoTime;
    if (claim.v4) {
        // V4 reads x-oss-date alone. The text is kept because it is signed as sent and its first 8
        // characters must equal the scope's day.
        isoTime = header_or_empty(r, "x-oss-date");
        when = parse_iso_basic(isoTime);
    } else {
        std::string date = header_or_empty(r, "date");
        if (date.empty()) date = header_or_empty(r, "x-oss-date");
        when = parse_rfc1123(date);
    }
    if (!when) return refusal(403, "AccessDenied", "OSS authentication requires a valid Date.");
    // Subtracts the earlier from the later, so clocks running ahead and behind are treated alike.
    // A difference of exactly allowedSkew still passes.
    const auto skew = options.now > *when ? options.now - *when : *when - options.now;
    if (skew > options.allowedSkew)
        return refusal(403, "RequestTimeTooSkewed",
                       "The difference between the request time and the current time is too "
                       "large.");

    std::string stringToSign;
    std::string canonical;
    std::string expected;
    if (claim.v4) {
        // The date has been parsed, so it has all 16 characters: "20250101T000000Z" requires the
        // day "20250101" in the scope.
        if (claim.day != isoTime.substr(0, 8))
            return invalid_argument("Invalid signing date in Authorization header.");
        if (claim.region != options.region)
            return invalid_argument("Invalid signing region in Authorization header.");
        // The body is not hashed here, so this literal is the one accepted value, and the
        // signature says nothing about the body's content.
        const std::string* payload = header(r, "x-oss-content-sha256");
        if (!payload || *payload != "UNSIGNED-PAYLOAD")
            return invalid_argument("x-oss-content-sha256 must be UNSIGNED-PAYLOAD.");
        // Checked beforehand because v4_canonical_request() would sign a missing header as an
        // empty value, and the refusal would then not name the cause.
        for (const auto& name : claim.additionalHeaders)
            if (!header(r, name))
                return invalid_argument("The additional header " + name + " was not sent.");
        canonical = v4_canonical_request(r, claim.additionalHeaders);
        stringToSign = v4_string_to_sign(canonical, isoTime, claim.day, claim.region);
        expected = v4_signature(cred->accessKeySecret, claim.day, claim.region, stringToSign);
    } else {
        stringToSign = v1_string_to_sign(r);
        expected = v1_signature(cred->accessKeySecret, stringToSign);
    }
    // Both are text, Base64 for V1 and lower-case hex for V4, so upper-case hex from a client does
    // not match.
    if (same(expected, claim.signature)) return std::nullopt;
    OssRefusal out =
        refusal(403, "SignatureDoesNotMatch",
                "The request signature we calculated does not match the signature you provided.");
    // Returns the text that was signed here, so it can be compared with the client's own. For V1
    // `canonical` is empty.
    out.stringToSign = stringToSign;
    out.canonicalRequest = canonical;
    out.accessKeyId = claim.accessKeyId;
    return out;
}

} // namespace quevra::standin
