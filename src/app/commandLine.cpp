/*
 * Decides from the command line which mode the program runs in, reads the options of that mode and
 * writes the usage, help and version texts. Two rule tables, one for the window and one for
 * headless runs, drive nearly all of it: the parser stores values through them, the synopsis and
 * help are printed from them, and the mode scan asks them which options are followed by a value. A
 * new option is therefore one new row. Failures come back as Expected errors, and nothing is
 * printed here.
 */
#include "app/commandLine.h"

#include "common/commonVar.h"
#include "common/settings.h"
#include "core/pathStructure.h"
#include "platform/paths.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace quevra::app {

namespace {

// The whole text has to be one number of at least 1: "8" gives 8, while "", "8x", "+8", " 8", "0"
// and a number too large for int all give nothing. from_chars stops at the first character it
// cannot use, hence the comparison of p with the end.
std::optional<int> positive(const std::string& s) {
    int v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 1) return {};
    return v;
}

// Only the last name is preceded by last_separator: three names A, B and C with " or " give "A, B
// or C".
std::string mediaTypeList(const char* last_separator) {
    std::string list;
    for (int i = 0; i < kMediaTypeCount; ++i) {
        if (i > 0) list += i + 1 == kMediaTypeCount ? last_separator : ", ";
        list += media_type_names()[i];
    }
    return list;
}

// Options every mode answers before anything else starts.
struct GeneralOption {
    const char* names;
    const char* help;
};
// Printed by helpText only. commandMode compares against its own literals, so a row added here
// also needs a branch there.
constexpr GeneralOption kGeneralOptions[] = {
    {"--help, -h", "print this help and exit"},
    {"--version", "print the version and the commit it was built from"},
};

// Names match exactly, so "--type=X" is not found. The pointer leads into the table itself and
// stays valid because both tables are static and never change; null means an unknown name.
template <class Options>
const OptionRule<Options>* findRule(const std::vector<OptionRule<Options>>& rules,
                                    const std::string& name) {
    const auto it = std::find_if(rules.begin(), rules.end(),
                                 [&](const OptionRule<Options>& r) { return r.name == name; });
    return it == rules.end() ? nullptr : &*it;
}

// Goes through the arguments once, left to right, and returns at the first unknown option, missing
// value or refused value. An option given twice is stored twice, so the later value wins. Required
// options are checked only after the loop, as they may come in any order.
template <class Options>
Expected<Options> parseWith(const std::vector<OptionRule<Options>>& rules,
                            const std::vector<std::string>& args) {
    Options options;
    std::set<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionRule<Options>* rule = findRule(rules, args[i]);
        if (!rule) return make_error("unknown option " + args[i]);
        std::string value;
        // An empty value name marks a flag: it consumes no further argument, and its store
        // function gets an empty string.
        if (!rule->value.empty()) {
            if (i + 1 >= args.size()) return make_error("missing value after " + rule->name);
            // The next argument is taken whatever it looks like: "--folder --watch" names a folder
            // "--watch" and does not turn watching on. commandMode skips values in the same way,
            // and the two have to agree.
            value = args[++i];
            // Catches an argument that is present but empty, as a quoted unset shell variable
            // produces, so no store function has to deal with one.
            if (value.empty()) return make_error(rule->name + " needs a value");
        }
        if (auto stored = rule->store(options, value); !stored) return Error{stored.error()};
        given.insert(rule->name);
    }
    // All missing options are reported together, in table order, for example "missing --activity,
    // --point".
    std::string missing;
    for (const auto& rule : rules)
        if (rule.required && !given.count(rule.name))
            missing += (missing.empty() ? "" : ", ") + rule.name;
    if (!missing.empty()) return make_error("missing " + missing);
    return options;
}

// Asks both tables because commandMode calls this before the mode is known. An option of the same
// name in both must therefore take a value in both or in neither, or one of the modes would be
// scanned wrongly.
bool takesValue(const std::string& name) {
    const auto* w = findRule(windowOptionRules(), name);
    const auto* h = findRule(headlessOptionRules(), name);
    return (w && !w->value.empty()) || (h && !h->value.empty());
}

// "quevra-uploader --a X [--b]", wrapped before 80 columns under its first option.
template <class Options>
std::string synopsis(const std::string& lead, const std::vector<OptionRule<Options>>& rules) {
    // The width of the lead, the program name and the space after it: a lead of 7 and a name of 15
    // characters indent by 23.
    const std::string indent(lead.size() + std::string(PROGRAM_NAME).size() + 1, ' ');
    std::string text = lead + PROGRAM_NAME;
    size_t column = text.size();
    for (const auto& rule : rules) {
        // Name, value and brackets form one word, so a line break never parts an option from its
        // value.
        std::string word = rule.name + (rule.value.empty() ? "" : " " + rule.value);
        if (!rule.required) word = "[" + word + "]";
        // The 1 is the space before the word. At column 60 a word of 18 characters ends at 79 and
        // stays, while one of 19 would reach 80 and moves to a new line, where the indent takes
        // the place of that space.
        if (column + 1 + word.size() > 79) {
            text += "\n" + indent;
            column = indent.size();
        } else {
            text += " ";
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text + "\n";
}

template <class Options>
void describe(std::ostream& out, const std::vector<OptionRule<Options>>& rules) {
    for (const auto& rule : rules) {
        std::string word = rule.name + (rule.value.empty() ? "" : " " + rule.value);
        // Pads to 20 columns but leaves at least two spaces before the help text: "--settings
        // FILE" grows from 15 to 20, and a word of 19 characters would become 21.
        word.resize(std::max<size_t>(word.size() + 2, 20), ' ');
        out << "  " << word << rule.help << "\n";
    }
}

} // namespace

const std::vector<OptionRule<WindowOptions>>& windowOptionRules() {
    using R = OptionRule<WindowOptions>;
    // Built on the first call and kept for the life of the program. Each row holds the name, the
    // value's placeholder (empty for a flag), the help text, whether it is required, and the
    // function that stores it. The row order is the order in the synopsis and the help.
    static const std::vector<R> rules = {
        {"--settings", "FILE", "read this settings file instead of the default one", false,
         [](WindowOptions& o, const std::string& v) -> Expected<void> {
             o.settings = v;
             return {};
         }},
    };
    return rules;
}

const std::vector<OptionRule<HeadlessOptions>>& headlessOptionRules() {
    using R = OptionRule<HeadlessOptions>;
    using O = HeadlessOptions;
    // "--headless" is itself a required row, so the parser accepts the full argument list without
    // the caller removing it first. Its store function does nothing, since parseWith already notes
    // which options were given.
    static const std::vector<R> rules = {
        {"--headless", "", "run without a window, logging in on the terminal", true,
         [](O&, const std::string&) -> Expected<void> { return {}; }},
        {"--activity", "ID", "the activity to upload to (one of the user's activities)", true,
         [](O& o, const std::string& v) -> Expected<void> {
             o.activity = v;
             return {};
         }},
        {"--point", "ID", "the shooting point of that activity", true,
         [](O& o, const std::string& v) -> Expected<void> {
             o.point = v;
             return {};
         }},
        {"--type", "TYPE", "media type: " + mediaTypeList(" or "), true,
         [](O& o, const std::string& v) -> Expected<void> {
             // The name is only tested here; the options keep the text as typed.
             if (!media_type_of(v))
                 return make_error("--type must be one of " + mediaTypeList(", "));
             o.type = v;
             return {};
         }},
        {"--folder", "DIR", "the folder whose videos and audio files are uploaded", true,
         [](O& o, const std::string& v) -> Expected<void> {
             o.folder = v;
             return {};
         }},
        {"--create", "N", "preparation workers (default: one per logical processor)", false,
         [](O& o, const std::string& v) -> Expected<void> {
             // An empty result from positive is what marks the refusal; the half-filled options
             // are then dropped by parseWith.
             o.create = positive(v);
             if (!o.create) return make_error("--create needs a whole number of at least 1");
             return {};
         }},
        {"--up-loader", "N", "upload workers (default: 2)", false,
         [](O& o, const std::string& v) -> Expected<void> {
             const auto n = positive(v);
             if (!n) return make_error("--up-loader needs a whole number of at least 1");
             o.up_loader = *n;
             return {};
         }},
        {"--auto-rotate", "", "turn videos upright by the faces in them before uploading", false,
         [](O& o, const std::string&) -> Expected<void> {
             o.autoRotate = true;
             return {};
         }},
        {"--watch", "", "keep uploading new files until SIGINT/SIGTERM", false,
         [](O& o, const std::string&) -> Expected<void> {
             o.watch = true;
             return {};
         }},
        {"--limit", "MBPS", "upload rate cap in MB/s (default: upload_limit setting)", false,
         [](O& o, const std::string& v) -> Expected<void> {
             o.upload_limit = upload_limit_from_text(v);
             if (!o.upload_limit)
                 return make_error("--limit needs a number of MB/s from 0 to 100000");
             return {};
         }},
        {"--tel", "PHONE", "phone number to log in with (asked for when not given)", false,
         [](O& o, const std::string& v) -> Expected<void> {
             o.tel = v;
             return {};
         }},
        {"--settings", "FILE", "read this settings file instead of the default one", false,
         [](O& o, const std::string& v) -> Expected<void> {
             o.settings = v;
             return {};
         }},
        {"--report", "FILE", "also write the run report to FILE as JSON", false,
         [](O& o, const std::string& v) -> Expected<void> {
             o.report = v;
             return {};
         }},
    };
    return rules;
}

// "--worker" counts only as the first of exactly two arguments; anywhere else it is left for the
// option parser, which knows no such option. Help and version win over errors elsewhere, so
// "--headless --bogus --help" still gives help, but "--folder --help" does not, because there
// "--help" is the folder.
Mode commandMode(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "--worker") return Mode::worker;
    // Only noted during the scan, since a later "--help" or "--version" still takes precedence.
    bool headless = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return Mode::help;
        if (a == "--version") return Mode::version;
        if (a == "--headless") headless = true;
        // A value is never taken for an option, whatever it looks like.
        else if (takesValue(a))
            ++i;
    }
    // Arguments without "--headless" count as window mode even if they hold headless options;
    // parseWindowOptions then refuses "--folder" as unknown.
    return headless ? Mode::headless : Mode::window;
}

Expected<WindowOptions> parseWindowOptions(const std::vector<std::string>& args) {
    return parseWith(windowOptionRules(), args);
}

Expected<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& args) {
    return parseWith(headlessOptionRules(), args);
}

std::string windowUsage() {
    return synopsis("usage: ", windowOptionRules()) + "see " + PROGRAM_NAME + " --help\n";
}

std::string headlessUsage() {
    return synopsis("usage: ", headlessOptionRules()) + "see " + PROGRAM_NAME + " --help\n";
}

// The settings path is only shown, not opened, so help works without a settings file.
std::string helpText(const std::filesystem::path& settingsFile) {
    std::ostringstream out;
    // The second lead is seven spaces, as wide as "Usage: ", which puts both program names in the
    // same column.
    out << synopsis("Usage: ", windowOptionRules()) << synopsis("       ", headlessOptionRules())
        << "       " << PROGRAM_NAME << " --help | --version\n\n"
        << "Uploads the videos and audio files of a folder to an activity and one of its\n"
        << "points, after checking each against what the backend already holds.\n\n"
        << "Window mode (the default): the login dialog, then the main window.\n";
    describe(out, windowOptionRules());
    out << "\nHeadless mode: logs in on the terminal (the captcha picture is saved and its\n"
        << "path printed; the captcha text and the SMS code are read from standard input),\n"
        << "runs one upload of the folder and prints every log line and the final status.\n"
        << "SIGINT or SIGTERM stops the run cleanly (transfers in flight keep their\n"
        << "checkpoints, the report lists what was not done); a second one ends it at once.\n";
    describe(out, headlessOptionRules());
    out << "\nOther options:\n";
    for (const auto& option : kGeneralOptions) {
        std::string names = option.names;
        // The same padding as in describe, which cannot be used here because these rows are not
        // OptionRules.
        names.resize(std::max<size_t>(names.size() + 2, 20), ' ');
        out << "  " << names << option.help << "\n";
    }
    // Converted to UTF-8 because the native encoding of a path differs between platforms.
    out << "\nSettings file: " << platform::utf8_of(settingsFile) << "\n"
        << "  (backend, storage and face-detection values; --settings names another file;\n"
        << "  upload_limit in MB/s and watch_settle_seconds shape live runs)\n"
        << "\nExit status (headless mode):\n"
        << "  0   every media file was uploaded and confirmed, or was already known\n"
        << "  1   anything else: a file that is not safe, a failed login, a run that could\n"
        << "      not start\n"
        << "  " << EXIT_USAGE << "  a command line the program cannot use\n"
        << "  " << EXIT_NO_FOLDER << "  the folder cannot be read (checked before the login)\n"
        << "  " << EXIT_BUSY << "  another run is using the working folder; try again later\n"
        << "  " << EXIT_SETTINGS << "  the settings file is missing or unusable\n"
        << "  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP) with a file not done\n"
        << "      (a stopped run whose files are all safe exits with 0)\n"
        << "\nSee " << PROGRAM_NAME << "(1) for the settings and the run.\n";
    return out.str();
}

// Gives the N of the exit status 128+N in the help: an interrupt leads to 130, a termination to
// 143 and a hangup to 129. A closed console counts as a hangup and a stop event as a termination;
// 0 means that no stop was requested.
int stopSignalNumber(platform::StopRequest request) {
    switch (request) {
    case platform::StopRequest::none:
        return 0;
    case platform::StopRequest::hangup:
    case platform::StopRequest::console_close:
        return 1;
    case platform::StopRequest::interrupt:
        return 2;
    case platform::StopRequest::terminate:
    case platform::StopRequest::stop_event:
        return 15;
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new enumerator is not handled.
    return 15;
}

std::string versionText() {
    return std::string(PROGRAM_NAME) + " " + commonVar::VERSION + " (commit " + buildCommit() +
           ")\n";
}

} // namespace quevra::app
