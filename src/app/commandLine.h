#pragma once
// The program's command line. Each mode's options live in one table that
// both parses them and writes the help, so the help lists exactly what the
// parsers accept: an option is added by adding a row.

#include "base/expected.h"
#include "platform/signals.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quevra::app {

inline constexpr const char* PROGRAM_NAME = "quevra-uploader";

// Exit statuses shared by every mode.
inline constexpr int EXIT_USAGE = 64;     // a command line the program cannot use
inline constexpr int EXIT_NO_FOLDER = 66; // the folder to upload cannot be read
inline constexpr int EXIT_BUSY = 75;      // another run is using the working folder: try later
inline constexpr int EXIT_SETTINGS = 78;  // the settings file is missing or unusable

// N in the exit status 128+N of a run a stop request ended with a file not
// done: the number of the signal, as shells report a process a signal ended
// (SIGHUP 1, SIGINT 2, SIGTERM 15); 0 for none. Windows' requests take the
// number of the signal that means the same: Ctrl+C and Ctrl+Break SIGINT
// (exit 130), the console closing SIGHUP (129), the stop event SIGTERM (143).
int stopSignalNumber(platform::StopRequest request);

// What a command line asks for. "--worker ROLE" is how the program starts its
// own worker processes; it is not for users and not in the help.
enum class Mode { window, headless, worker, help, version };

Mode commandMode(const std::vector<std::string>& args);

struct WindowOptions {
    std::string settings; // empty: the default settings file
};

struct HeadlessOptions {
    std::string settings;
    std::string tel;
    std::string activity;
    std::string point;
    std::string type;
    std::string folder;
    std::string report; // --report FILE: the run report as JSON
    std::optional<int> create;
    int up_loader = 2;
    bool autoRotate = false;
    bool watch = false;                        // --watch: keep watching the folder until stopped
    std::optional<std::uint64_t> upload_limit; // --limit MBPS, in bytes/s; none: the setting
};

// One row of a mode's table.
template <class Options> struct OptionRule {
    std::string name;  // as typed, e.g. "--folder"
    std::string value; // what follows it in the help, e.g. "DIR"; empty for a switch
    std::string help;  // one line
    bool required = false;
    // Stores the value (empty for a switch), or refuses it.
    Expected<void> (*store)(Options& options, const std::string& value) = nullptr;
};

const std::vector<OptionRule<WindowOptions>>& windowOptionRules();
const std::vector<OptionRule<HeadlessOptions>>& headlessOptionRules();

// The arguments after the program name; "--headless" is one of the headless
// options, so the whole list is passed.
Expected<WindowOptions> parseWindowOptions(const std::vector<std::string>& args);
Expected<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& args);

// The synopsis of one mode and a pointer to --help, printed after a
// command-line error.
std::string windowUsage();
std::string headlessUsage();

// `settingsFile` is where this user's settings file is looked for.
std::string helpText(const std::filesystem::path& settingsFile);
// "quevra-uploader 0.0.2 (commit 1a2b3c4d5e6f)"; the commit is "unknown" in a
// build made outside a git checkout.
std::string versionText();

// The commit the program was built from, taken when it was built.
const char* buildCommit();

} // namespace quevra::app
