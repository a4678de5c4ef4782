/*
 * Computes the MD5 signatures a request should carry and judges its date stamps. expected_auth_md5
 * and expected_sms_sign each build a text from the request's values and hash it with md5_hex; both
 * cut the phone number by way of characters, so that the cut falls between UTF-8 characters.
 * Stamps are written and read as local time, so they agree only between sides that use the same
 * time zone.
 */
#include "standin/signatures.h"

#include "platform/platform.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quevra::standin {

std::string md5_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string date_stamp(std::time_t t) {
    const std::tm tm = platform::local_time(t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Fills a tm from the digits and has mktime turn it into a time. out is left untouched unless the
// stamp is accepted.
bool parse_date_stamp(std::string_view stamp, std::time_t& out) {
    if (stamp.size() != 14) return false;
    for (char c : stamp) {
        if (c < '0' || c > '9') return false;
    }
    auto num = [&](size_t pos, size_t n) {
        int v = 0;
        for (size_t i = pos; i < pos + n; ++i)
            v = v * 10 + (stamp[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2);
    tm.tm_min = num(10, 2);
    tm.tm_sec = num(12, 2);
    // A negative value has mktime work out whether daylight saving time applies on that date; zero
    // would claim it does not.
    tm.tm_isdst = -1;
    // mktime rewrites tm, so the parsed values are kept to compare with: 20240231 comes back as 2
    // March. Month and day alone would not reveal 10:75, which turns into 11:15 of the same day,
    // hence the separate limits on the time fields. Second 60 is let through, as tm allows it for
    // a leap second.
    const std::tm fields = tm;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    // mktime normalises 20240231 into March; such a stamp is not a date.
    if (tm.tm_mon != fields.tm_mon || tm.tm_mday != fields.tm_mday || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 60) {
        return false;
    }
    out = t;
    return true;
}

bool date_stamp_is_fresh(std::string_view stamp, std::time_t now, long tolerance_s) {
    std::time_t t = 0;
    if (!parse_date_stamp(stamp, t)) return false;
    const long diff = static_cast<long>(t - now);
    // Both limits are included, ahead of now and behind it: with a tolerance of 300, a stamp 300
    // seconds off passes and one 301 off fails.
    return diff <= tolerance_s && diff >= -tolerance_s;
}

namespace {

// Bytes in the UTF-8 sequence a lead byte begins (1 for a stray byte, so a
// broken text still moves on).
std::size_t sequence_length(unsigned char lead) {
    // The order matters, since a larger lead byte also meets the lower bounds: 0xF0 would give 2
    // if 0xC0 were tested first.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The characters of a UTF-8 text, each as its bytes: the backend counts the
// phone number's characters, not bytes.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // A sequence cut short by the end of the text is clipped to the bytes left. n is at least
        // 1, so the loop always moves on.
        const std::size_t n =
            std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

std::string joined(std::vector<std::string_view>::const_iterator first,
                   std::vector<std::string_view>::const_iterator last) {
    std::string out;
    for (; first != last; ++first)
        out += *first;
    return out;
}

} // namespace

std::string expected_auth_md5(std::string_view uid, std::string_view tel,
                              std::string_view activity_id, const std::vector<std::string>& middle,
                              std::string_view date, std::string_view tag) {
    const auto chars = characters(tel);
    // A number of five characters or fewer leaves an empty tail, but the separators around it
    // stay: uid 7 and activity 9 give 7_678_9 for 12345678 and 7__9 for 1234.
    const std::string telTail =
        chars.size() > 5 ? joined(chars.begin() + 5, chars.end()) : std::string();
    std::vector<std::string_view> fields{uid, telTail, activity_id};
    fields.insert(fields.end(), middle.begin(), middle.end());
    fields.push_back(date);
    fields.push_back(tag);
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i ? "_" : "") + std::string(fields[i]);
    return md5_hex(text);
}

std::string expected_sms_sign(std::string_view prefix, std::string_view tel, std::time_t day) {
    const std::tm tm = platform::local_time(day);
    char date[16];
    if (std::strftime(date, sizeof date, "%Y.%m.%d", &tm) == 0) return {};
    const auto chars = characters(tel);
    // The parts are hashed without separators. A number of eight characters or fewer is used
    // whole; 12345678901 is cut to 45678901.
    const auto from = chars.size() > 8 ? chars.end() - 8 : chars.begin();
    return md5_hex(std::string(prefix) + joined(from, chars.end()) + date);
}

bool sms_sign_matches(std::string_view sign, std::string_view prefix, std::string_view tel,
                      std::time_t now) {
    constexpr std::time_t day = 24 * 60 * 60;
    for (std::time_t t : {now - day, now, now + day}) {
        if (sign == expected_sms_sign(prefix, tel, t)) return true;
    }
    return false;
}

} // namespace quevra::standin
