#include "platform/uuid.h"

#include <windows.h>

#include <rpc.h>

#include <cstdio>

namespace quevra::platform {

std::string time_based_uuid() {
    // The RPC runtime keeps the clock sequence machine-wide and moves the
    // time stamp on from call to call. RPC_S_UUID_LOCAL_ONLY says no network
    // card lent its address: the UUID is then unique on this machine only,
    // which is all a local file name needs.
    UUID id{};
    const RPC_STATUS rc = ::UuidCreateSequential(&id);
    if (rc != RPC_S_OK && rc != RPC_S_UUID_LOCAL_ONLY) {
        // Not seen in practice; a random UUID is still unique, if not ordered.
        ::UuidCreate(&id);
    }
    // The version and variant bits as RFC 4122 has them; Windows sets them
    // already, Wine leaves the variant bits of the clock sequence as they come.
    id.Data3 = static_cast<unsigned short>((id.Data3 & 0x0fff) | 0x1000);
    id.Data4[0] = static_cast<unsigned char>((id.Data4[0] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(id.Data1), static_cast<unsigned>(id.Data2),
                  static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

} // namespace quevra::platform
