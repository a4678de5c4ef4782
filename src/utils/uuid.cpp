#include "utils/uuid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>

namespace quevra {

std::string get_uuid() {
    // libuuid keeps the clock sequence in a shared, locked state file (or asks
    // uuidd), which keeps time-based UUIDs unique across processes, and it
    // makes the time stamp strictly increase within the process.
    uuid_t id;
    uuid_generate_time(id);
    char text[37];
    uuid_unparse_lower(id, text);
    std::string out(text);
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

std::string get_unique_file_name() {
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const auto micros = duration_cast<microseconds>(now).count();
    const long long millis = (micros + 500) / 1000; // rounded to the nearest millisecond
    return std::to_string(millis) + "_" + get_uuid();
}

} // namespace quevra
