#pragma once

#include <string>

namespace quevra::app {

// Body of a worker process: parameters from standard input, then the role's
// loop. Returns the process's exit code.
int workerMain(const std::string& role);

} // namespace quevra::app
