#pragma once
// Date stamp and the two request signatures shared with the backend.

#include <ctime>
#include <string>
#include <vector>

namespace quevra {

// 14 digits of local time, "%Y%m%d%H%M%S".
std::string date_stamp(std::time_t t);
std::string date_stamp(); // now

// md5 of: uid _ tel[5:] _ activity_id _ middle... _ date _ auth_login
std::string auth_md5(const std::string& uid, const std::string& tel, std::int64_t activity_id,
                     const std::vector<std::string>& middle, const std::string& date,
                     const std::string& auth_login);

// md5 of: prefix + last 8 characters of tel + "YYYY.MM.DD" (local date of t).
std::string sms_sign(const std::string& prefix, const std::string& tel, std::time_t t);
std::string sms_sign(const std::string& prefix, const std::string& tel); // today

} // namespace quevra
