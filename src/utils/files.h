#pragma once

#include "base/expected.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quevra {

// The whole content of a regular file of at most `maxBytes` bytes; a FIFO or a
// device is refused at once, never waited on. The error names the file.
Expected<std::string> read_regular_file(const std::filesystem::path& file, std::size_t maxBytes);

// Size in bytes from the file system's metadata; 0 (with a diagnostic line)
// when it cannot be read.
std::uintmax_t file_size(const std::filesystem::path& name);

// Creates `path` and, when missing, its parent chain. An existing entry of that
// name, of whatever kind, is left alone.
Expected<void> mkdir_recursive_1(const std::filesystem::path& path);

// Creates the folder with all missing ancestors; an existing folder (also one
// created concurrently by another process) is no failure.
Expected<void> mkdir_recursive(const std::filesystem::path& path);

// The folder, made with its missing ancestors when needed, and open to its
// owner alone (0700) whoever made it: for what names the user's files.
Expected<void> ensure_private_folder(const std::filesystem::path& path);

} // namespace quevra
