#pragma once
// A moment given as local calendar time, for tests of texts that stamp the
// local date and time.

#include <ctime>

namespace quevra::test {

inline std::time_t local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1; // the zone's own rule for that day
    return std::mktime(&tm);
}

} // namespace quevra::test
