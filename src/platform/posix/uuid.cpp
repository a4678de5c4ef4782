#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace quevra::platform {

std::string time_based_uuid() {
    // libuuid keeps the clock sequence in a shared, locked state file (or asks
    // uuidd), which keeps time-based UUIDs unique across processes, and it
    // makes the time stamp strictly increase within the process.
    uuid_t id;
    uuid_generate_time(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

} // namespace quevra::platform
