/*
 * Makes unique names from the platform's time-based UUIDs, with a millisecond clock reading in
 * front for file names.
 */
#include "utils/uuid.h"

#include "platform/uuid.h"

#include <algorithm>
#include <chrono>

namespace quevra {

std::string get_uuid() {
    std::string out = platform::time_based_uuid();
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

std::string get_unique_file_name() {
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const auto micros = duration_cast<microseconds>(now).count();
    // 1499 microseconds give 1 and 1500 give 2.
    const long long millis = (micros + 500) / 1000; // rounded to the nearest millisecond
    return std::to_string(millis) + "_" + get_uuid();
}

} // namespace quevra
