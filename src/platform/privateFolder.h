#pragma once
// Folders private to the user running the program, for the queue service's
// socket, the captcha picture and the working folder.

#include "base/expected.h"

#include <filesystem>
#include <string>

namespace quevra::platform {

// A new folder only the current user can enter, named <prefix>-XXXXXX in the
// user's runtime or temporary folder and marked with the creating process's
// id.
Expected<std::filesystem::path> make_private_folder(const std::string& prefix);

// Removes the folders make_private_folder made with `prefix` for processes
// that no longer live (a run that died without cleaning up). Folders of
// living processes, of other users or without a readable mark are left alone.
void remove_stale_private_folders(const std::string& prefix);

// Restricts an existing folder to its owner: mode 0700 on Linux; on Windows
// an access list granting the current user alone, passed on to what is made
// inside.
Expected<void> restrict_to_owner(const std::filesystem::path& folder);

} // namespace quevra::platform
