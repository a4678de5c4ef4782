#pragma once
// The few calls that differ between operating systems. Everything else in the
// program uses std::filesystem and portable libraries only.

#include "base/expected.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quevra::platform {

// The program's arguments, its name first, as UTF-8 text: argv itself on
// Linux; on Windows read from the UTF-16 command line, since argv holds them
// in the ANSI code page.
std::vector<std::string> program_arguments(int argc, char** argv);

// The program is a window program on Windows (no console of its own, so none
// flashes up when it is started from the desktop). Its other modes print to the
// console it was started from: standard streams that were not handed to it
// (redirected) reach that console from here on. Nothing to do on Linux.
void use_parent_console();

// From now on the UTF-8 the program writes shows as such in the terminal
// (Windows consoles follow a code page of their own; Linux needs nothing).
void use_utf8_console();

// Opens a file through the C library by a path holding any name: fopen on
// Linux, _wfopen on Windows (whose fopen reads names in the ANSI code page).
// nullptr with errno set when it cannot.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// Broken-down local time of a calendar time (thread-safe).
std::tm local_time(std::time_t t);
// Broken-down UTC of a calendar time (thread-safe).
std::tm utc_time(std::time_t t);

// The user's home (profile) folder, or nullopt when it cannot be determined:
// $HOME on Linux, the profile folder on Windows.
std::optional<std::filesystem::path> home_folder();

// The user's desktop folder: $HOME/Desktop on Linux, the known Desktop folder
// on Windows (which may lie elsewhere than in the profile).
std::optional<std::filesystem::path> desktop_folder();

// The per-user configuration folder (XDG_CONFIG_HOME or ~/.config on Linux,
// the roaming application data folder, %APPDATA%, on Windows).
std::optional<std::filesystem::path> config_folder();

// Writes `content` to `path` atomically (temporary file in the same folder,
// then rename), readable and writable by the owner only (mode 0600; on
// Windows an access list granting the current user alone).
Expected<void> write_private_file(const std::filesystem::path& path, const std::string& content);

// True when the file can be read or written by anyone but its owner. On
// Windows: when its access list grants anything to someone besides the
// owner, the current user, SYSTEM and the Administrators, who can always
// take a file anyway.
bool is_shared_with_others(const std::filesystem::path& path);

// Id of the calling process.
long process_id();

// Number of logical processors, at least 1.
unsigned logical_processors();

// The locale the user chose for messages, as the system names it
// ("en_US.UTF-8", "C.UTF-8", "zh-CN"); empty when none is set.
std::string message_locale();

} // namespace quevra::platform
