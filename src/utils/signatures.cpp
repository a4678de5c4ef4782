/*
 * Builds the texts that the signatures cover and hashes them with md5_string. auth_md5 joins its
 * fields with underscores and takes its date ready made, while sms_sign joins without separators
 * and formats the date itself. Both cut the phone number by code points, and the overloads without
 * a time use the current one.
 */
#include "utils/signatures.h"

#include "platform/platform.h"
#include "utils/md5.h"

#include <cstdio>

namespace quevra {

namespace {

// Byte offsets of the code points of a UTF-8 text: a phone number typed with
// full-width digits still counts by characters, not bytes.
std::vector<size_t> code_point_starts(const std::string& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

std::string drop_first_chars(const std::string& s, size_t n) {
    const auto starts = code_point_starts(s);
    return n >= starts.size() ? std::string() : s.substr(starts[n]);
}

std::string last_chars(const std::string& s, size_t n) {
    const auto starts = code_point_starts(s);
    // With 11 characters and n = 8 the cut is at the start of character 3, counted from 0; a text
    // of n characters or fewer comes back whole.
    return n >= starts.size() ? s : s.substr(starts[starts.size() - n]);
}

} // namespace

std::string date_stamp(std::time_t t) {
    const std::tm tm = platform::local_time(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

std::string date_stamp() {
    return date_stamp(std::time(nullptr));
}

std::string auth_md5(const std::string& uid, const std::string& tel, std::int64_t activity_id,
                     const std::vector<std::string>& middle, const std::string& date,
                     const std::string& auth_login) {
    std::string text = uid;
    text += '_';
    text += drop_first_chars(tel, 5);
    text += '_';
    text += std::to_string(activity_id);
    // An empty list adds nothing, not even an underscore, so the date then follows the activity id
    // directly.
    for (const auto& m : middle) {
        text += '_';
        text += m;
    }
    text += '_';
    text += date;
    text += '_';
    text += auth_login;
    return md5_string(text);
}

std::string sms_sign(const std::string& prefix, const std::string& tel, std::time_t t) {
    const std::tm tm = platform::local_time(t);
    char date[48];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(date, sizeof date, "%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    const std::string digits = last_chars(tel, 8);
    return md5_string(prefix + digits + date);
}

std::string sms_sign(const std::string& prefix, const std::string& tel) {
    return sms_sign(prefix, tel, std::time(nullptr));
}

} // namespace quevra
