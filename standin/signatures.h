#pragma once
// The backend's side of the request signatures. Written independently of the
// client's code so that a bug in one cannot cancel itself out in the other.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::standin {

// 32 lowercase hexadecimal digits.
std::string md5_hex(std::string_view data);

// "%Y%m%d%H%M%S" of local time.
std::string date_stamp(std::time_t t);

// Parses a 14-digit local date stamp; returns false when it is not one.
bool parse_date_stamp(std::string_view stamp, std::time_t& out);

// True when `stamp` is a valid date stamp within `tolerance_s` of `now`.
bool date_stamp_is_fresh(std::string_view stamp, std::time_t now, long tolerance_s);

// md5 of uid _ tel[5:] _ activity_id [_ middle...] _ date _ tag; tel is cut
// by characters (UTF-8), not bytes.
std::string expected_auth_md5(std::string_view uid, std::string_view tel,
                              std::string_view activity_id, const std::vector<std::string>& middle,
                              std::string_view date, std::string_view tag);

// md5 of prefix + last 8 phone characters (UTF-8) + "yyyy.mm.dd" of the local
// date of `day`.
std::string expected_sms_sign(std::string_view prefix, std::string_view tel, std::time_t day);

// True when `sign` matches yesterday's, today's or tomorrow's sign; the
// client's clock may sit on the other side of midnight.
bool sms_sign_matches(std::string_view sign, std::string_view prefix, std::string_view tel,
                      std::time_t now);

} // namespace quevra::standin
