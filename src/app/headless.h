#pragma once

#include <string>
#include <vector>

namespace quevra::app {

// The command-line run: terminal login, then the same pipeline as the window,
// printing every log line and the final status. Exit code 0 only when every
// file was uploaded and confirmed or was already known.
int headlessMain(const std::vector<std::string>& args);

} // namespace quevra::app
