#pragma once
// Runs the real uploader in its headless mode against a running stand-in:
// writes the uploader's settings file, types the captcha text and the SMS code
// that the stand-in printed on its console, and collects the output.

#include "support/standin_process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quevra::test {

// The exit status of a run ended by platform::terminate_process: on Linux
// none (a signal ended it); on Windows the status that call gives.
#ifdef _WIN32
inline constexpr int kKilledStatus = 143;
#else
inline constexpr int kKilledStatus = -1;
#endif

struct UploaderRun {
    int exit_code = -1; // -1: did not exit by itself in time
    std::string output;
    bool contains(const std::string& s) const { return output.find(s) != std::string::npos; }
    int count(const std::string& s) const;
};

struct UploaderOptions {
    std::filesystem::path folder;
    std::string activity = "101";
    std::string point = "2";
    std::string type = "正片";
    std::vector<std::string> extra_args; // e.g. {"--create", "1"}
    std::string tel = "13800138000";
    std::chrono::seconds timeout{120};
    // Called on the reading thread for every line of output, while it runs.
    std::function<void(const std::string& line)> on_line;
    // Called with the uploader's process id once it runs.
    std::function<void(long pid)> on_start;
    // Further settings of the uploader's settings file (e.g. outage_limit).
    std::map<std::string, std::string> settings;
};

// The settings file the uploader uses against `standin`, with `extra` settings.
std::filesystem::path uploader_settings(const StandinProcess& standin,
                                        const std::map<std::string, std::string>& extra = {});

// The working folder (Desktop\zeb) of the uploader run_uploader starts: in the
// test's own home on Linux; on Windows the desktop's, which the program takes
// from the system, so whole-run tests there run one at a time.
std::filesystem::path uploader_working_folder(const StandinProcess& standin);

UploaderRun run_uploader(const StandinProcess& standin, const UploaderOptions& options);

// Process id in a worker message ("进程id: 123,..." or "进程id 123,...").
long message_pid(const std::string& line);

} // namespace quevra::test
