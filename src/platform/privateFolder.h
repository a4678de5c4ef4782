#pragma once
// Folders private to the user running the program, for the queue service's
// socket and the captcha picture.

#include "base/expected.h"

#include <filesystem>
#include <string>

namespace quevra::platform {

// A new folder only the current user can enter, named <prefix>-XXXXXX and
// marked with the creating process's id.
Expected<std::filesystem::path> make_private_folder(const std::string& prefix);

// Removes the folders make_private_folder made with `prefix` for processes
// that no longer live (a run that died without cleaning up). Folders of
// living processes, of other users or without a readable mark are left alone.
void remove_stale_private_folders(const std::string& prefix);

} // namespace quevra::platform
