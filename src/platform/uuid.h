#pragma once
// Time-based identifiers for names no other call returns, in any process.

#include <string>

namespace quevra::platform {

// A new RFC 4122 version-1 (time-based) UUID in canonical lowercase text,
// 36 characters with hyphens. The system keeps the clock sequence, so two
// processes never get the same one, and the time stamp strictly increases
// from call to call within a process.
std::string time_based_uuid();

} // namespace quevra::platform
