#pragma once
// The helper processes the unit tests start from their own program, for what
// only another process can show (fork has no Windows form).

#include <string>

namespace quevra::test {

inline constexpr const char* kUnitHelperFlag = "--helper";
// Writes kUniqueNamesEach unique file names, one a line, to the file named on
// standard input (whole, under another name first, then renamed).
inline constexpr const char* kUniqueNames = "unique-names";
inline constexpr int kUniqueNamesEach = 5000;
// Sleeps half a minute: a worker that only lives.
inline constexpr const char* kSleeper = "sleeper";

// The helper's exit status; 64 for an unknown role.
int run_unit_helper(const std::string& role);

} // namespace quevra::test
