/*
 * Checks a request signed with ACS3-HMAC-SHA256 by computing the signature anew. check_acs3 reads
 * the Authorization header, sees that the needed headers are present and signed, finds the key's
 * secret, rebuilds the canonical request, compares signature and body hash, and last weighs the
 * date against the given clock. The first check that fails decides the refusal, so their order
 * determines which error the client sees. No state is kept between calls.
 */
#include "standin/acs3_check.h"

#include "standin/request_target.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <set>
#include <sstream>
#include <vector>

namespace quevra::standin {

namespace {

std::string hex(const unsigned char* d, unsigned n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

std::string sha256(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    return hex(d, n);
}

std::string hmac256(const std::string& key, const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), d, &n);
    return hex(d, n);
}

// A blank becomes %20 here, never "+", and the hex digits are upper case; the signature depends on
// both.
std::string encode(const std::string& s) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Gives nullopt when parse_query cannot read the query. A field with an empty value still gets its
// "=".
std::optional<std::string> canonical_query(const std::string& raw) {
    auto fields = parse_query(raw);
    if (!fields) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> sorted;
    for (const auto& [k, v] : *fields)
        sorted.emplace_back(encode(k), encode(v));
    // Sorting comes after encoding, since the two orders can differ: "~" stays as it is, while a
    // byte above it turns into text starting with "%", which sorts before "~". Fields of equal
    // name are ordered by value.
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const auto& [k, v] : sorted)
        out += (out.empty() ? "" : "&") + k + "=" + v;
    return out;
}

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// An empty part between two separators is kept, but not one after the last: "a;;b" gives three
// parts, "a;b;" two.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        out.push_back(part);
    return out;
}

Acs3Result refuse(int status, std::string code, std::string message) {
    return Acs3Result{std::nullopt, Acs3Refusal{status, std::move(code), std::move(message)}};
}

// Gathers all differences instead of stopping at the first, so for texts of equal length the time
// taken does not depend on where they differ.
bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

std::optional<std::time_t> parse_acs_date(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
    // get_time accepts numbers without leading zeros and ignores what follows the format. The
    // fixed length of 20, as in "2024-01-02T03:04:05Z", and the final Z rule out such variants.
    if (in.fail() || text.size() != 20 || text.back() != 'Z') return std::nullopt;
    // UTC by the calendar itself: timegm is not in every C library.
    using namespace std::chrono;
    const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    // get_time checks the day just against 1 to 31, so a date such as February 30 is caught here.
    if (!date.ok()) return std::nullopt;
    const sys_seconds at =
        sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
    return system_clock::to_time_t(at);
}

Acs3Result check_acs3(const Acs3Request& request,
                      const std::map<std::string, std::string>& secret_by_key_id, std::time_t now,
                      long window_s) {
    const auto header = [&](const char* name) -> const std::string* {
        const auto it = request.headers.find(name);
        return it == request.headers.end() ? nullptr : &it->second;
    };
    const std::string* auth = header("authorization");
    const std::string scheme = "ACS3-HMAC-SHA256 ";
    if (!auth || auth->rfind(scheme, 0) != 0)
        return refuse(400, "IncompleteSignature", "The request signature is missing.");

    std::map<std::string, std::string> parts;
    for (const auto& item : split(auth->substr(scheme.size()), ',')) {
        // Split at the first "=", so a value may contain more of them. Items without one are
        // skipped, and a repeated name keeps its last value.
        const auto eq = item.find('=');
        if (eq != std::string::npos) parts[trimmed(item.substr(0, eq))] = item.substr(eq + 1);
    }
    if (!parts.count("Credential") || !parts.count("SignedHeaders") || !parts.count("Signature"))
        return refuse(400, "IncompleteSignature", "The Authorization header is incomplete.");

    const auto names = split(parts["SignedHeaders"], ';');
    const std::set<std::string> signed_names(names.begin(), names.end());
    // These headers must be both present and listed as signed. The later reads of the date, nonce
    // and body hash dereference header() without a test and rely on this loop.
    for (const char* required : {"host", "x-acs-action", "x-acs-version", "x-acs-date",
                                 "x-acs-signature-nonce", "x-acs-content-sha256"}) {
        if (!header(required) || !signed_names.count(required))
            return refuse(400, "IncompleteSignature",
                          std::string("The header ") + required + " is missing or unsigned.");
    }
    // The reverse direction: an x-acs- header that was sent but not listed is refused, and so is
    // content-type when there is a body.
    for (const auto& [name, value] : request.headers) {
        const bool must_sign =
            name.rfind("x-acs-", 0) == 0 || (name == "content-type" && !request.body.empty());
        if (must_sign && !signed_names.count(name))
            return refuse(400, "IncompleteSignature", "The header " + name + " is unsigned.");
    }
    // Each listed name must be lower case and present in the request, which lets the canonical
    // text below dereference header() for it.
    for (const auto& name : names) {
        const bool lower =
            std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (!lower || !header(name.c_str()))
            return refuse(400, "IncompleteSignature", "A signed header is missing: " + name);
    }
    if (!std::is_sorted(names.begin(), names.end()))
        return refuse(400, "IncompleteSignature", "SignedHeaders are not sorted.");

    const auto secret = secret_by_key_id.find(parts["Credential"]);
    if (secret == secret_by_key_id.end())
        return refuse(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");

    const std::string body_hash = sha256(request.body);
    const auto query = canonical_query(request.raw_query);
    if (!query) return refuse(400, "SignatureDoesNotMatch", "The query is malformed.");
    std::string canonical = request.method + "\n" + request.path + "\n" + *query + "\n";
    for (const auto& name : names)
        canonical += name + ":" + trimmed(*header(name.c_str())) + "\n";
    // The list goes in just as the client sent it, and the hash is the one computed from the body,
    // not the one the header claims.
    canonical += "\n" + parts["SignedHeaders"] + "\n" + body_hash;
    const std::string expected = hmac256(secret->second, "ACS3-HMAC-SHA256\n" + sha256(canonical));
    // The claimed body hash is compared separately because the canonical text's last line does not
    // use it.
    if (!same(expected, parts["Signature"]) || *header("x-acs-content-sha256") != body_hash)
        return refuse(400, "SignatureDoesNotMatch",
                      "The request signature does not conform to Aliyun standards.");

    const auto date = parse_acs_date(*header("x-acs-date"));
    // The distance counts both ways, so a date ahead of the clock is treated like one behind. With
    // a window of 900, 900 seconds off passes and 901 is refused.
    if (!date || std::labs(static_cast<long>(now - *date)) > window_s)
        return refuse(400, "InvalidTimeStamp.Expired",
                      "Specified time stamp or date value is expired.");
    // The nonce is handed to the caller along with the key id; it is not compared with earlier
    // ones here.
    return Acs3Result{Acs3Accepted{parts["Credential"], *header("x-acs-signature-nonce")}, {}};
}

} // namespace quevra::standin
