#pragma once
// The Linux programs a test runs and waits for (the ffmpeg command that
// makes its clips), and the paths it hands them: through the shell on Linux;
// from the Windows build under Wine through support/standin-launch.sh, as the
// stand-in peers are started.

#include <chrono>
#include <filesystem>
#include <string>

namespace quevra::test {

// A path as a Linux program names it: the path itself on Linux, its Linux
// form under Wine (empty when there is none: not under Wine).
std::string linux_path(const std::filesystem::path& path);

// Runs `command` with /bin/sh and waits for it, at most `limit`: its exit
// status, or -1 when it did not exit by itself in time.
int run_linux_shell(const std::string& command,
                    std::chrono::seconds limit = std::chrono::seconds(300));

} // namespace quevra::test
