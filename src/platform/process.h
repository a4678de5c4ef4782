#pragma once
// Starting and watching the program's own worker processes.

#include "common/expected.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quevra::platform {

// Path of the running executable.
std::filesystem::path self_executable();

// Starts `exe` with `args` and writes `input` to its standard input, which is
// then closed: parameters travel there rather than on the command line, where
// other users could read them. The child is reaped in the background.
Expected<long> spawn_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::string& input);

bool process_alive(long pid);
// Asks the process to end (SIGTERM), or ends it at once (SIGKILL) when `force`.
void terminate_process(long pid, bool force = false);

// Reads all of standard input (the parameters of a worker).
std::string read_standard_input();

void sleep_ms(long ms);

} // namespace quevra::platform
