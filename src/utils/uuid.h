#pragma once

#include <string>

namespace quevra {

// A new RFC 4122 version-1 (time-based) UUID in canonical lowercase form with
// "_" in place of each "-" (36 characters).
std::string get_uuid();

// Milliseconds since the epoch (13 digits today), "_", then get_uuid(): a base
// name for temporary files that no other call, in any process, returns.
std::string get_unique_file_name();

} // namespace quevra
