// The option tables: what each mode accepts and refuses, which mode a command
// line selects, and that the help shows every option the parsers accept.
#include "app/commandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quevra::app {
namespace {

using Args = std::vector<std::string>;

// The options a headless run cannot do without, followed by the ones a case is about. The extras
// come last, after the value of --folder, so a trailing "--create" has nothing behind it and gives
// the missing-value case instead of swallowing the next option.
Args withRequired(Args extra) {
    Args args = {"--headless", "--activity", "101",      "--point", "2",
                 "--type",     "正片",       "--folder", "/d"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(HeadlessOptions, AcceptedCommandLines) {
    {
        const auto o = parseHeadlessOptions(withRequired({}));
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(o->activity, "101");
        EXPECT_EQ(o->point, "2");
        EXPECT_EQ(o->type, "正片");
        EXPECT_EQ(o->folder, "/d");
        // An unset number reads as false. Since "--create 0" is refused below, an accepted line
        // cannot be mistaken for one that leaves the option out.
        EXPECT_FALSE(o->create);
        EXPECT_EQ(o->up_loader, 2);
        EXPECT_FALSE(o->autoRotate);
        EXPECT_TRUE(o->tel.empty());
        EXPECT_TRUE(o->settings.empty());
    }
    {
        // The order is mixed on purpose: --headless stands near the end, and "--help" stands where
        // --folder expects its value, so it must be consumed there and not be taken for an option.
        // --up-loader appears twice, first with 4 and then with 1.
        const auto o = parseHeadlessOptions(
            {"--folder",   "--help",      "--type",      "音频",          "--settings",
             "s.conf",     "--tel",       "13800138000", "--auto-rotate", "--create",
             "3",          "--up-loader", "4",           "--point",       "7",
             "--activity", "9",           "--headless",  "--up-loader",   "1"});
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(o->folder, "--help") << "a value is taken as it is";
        EXPECT_EQ(o->type, "音频");
        EXPECT_EQ(o->settings, "s.conf");
        EXPECT_EQ(o->tel, "13800138000");
        EXPECT_TRUE(o->autoRotate);
        EXPECT_EQ(o->create, 3);
        EXPECT_EQ(o->up_loader, 1) << "the last of a repeated option counts";
        EXPECT_EQ(o->point, "7");
        EXPECT_EQ(o->activity, "9");
    }
}

TEST(HeadlessOptions, RefusedCommandLinesSayWhy) {
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {withRequired({"--bogus"}), "unknown option --bogus"},
        {withRequired({"--create"}), "missing value after --create"},
        {withRequired({"--tel", ""}), "--tel needs a value"},
        {withRequired({"--create", "0"}), "--create needs a whole number"},
        {withRequired({"--create", "2x"}), "--create needs a whole number"},
        {withRequired({"--up-loader", "-1"}), "--up-loader needs a whole number"},
        {{"--headless", "--activity", "1", "--point", "2", "--type", "片花", "--folder", "/d"},
         "--type must be one of 正片, 片头, 片尾, 花絮, 音频"},
        {{"--headless", "--activity", "1", "--type", "正片"}, "missing --point, --folder"},
        {{"--activity", "1", "--point", "2", "--type", "正片", "--folder", "/d"},
         "missing --headless"},
    };
    for (const auto& c : cases) {
        const auto o = parseHeadlessOptions(c.args);
        // Fatal, because the error text on the next line exists only when the parse failed. That
        // text is searched, not compared, since the parser may put more around the reason, such as
        // the usage.
        ASSERT_FALSE(o) << c.error;
        EXPECT_NE(o.error().find(c.error), std::string::npos) << o.error();
    }
}

TEST(WindowOptions, SettingsOnly) {
    EXPECT_TRUE(parseWindowOptions({})->settings.empty());
    EXPECT_EQ(parseWindowOptions({"--settings", "a.conf"})->settings, "a.conf");
    // Four different reasons to refuse: a value is missing, the option belongs to the headless
    // mode, the worker switch is not a window option, and a bare word is no option.
    for (const Args& refused :
         {Args{"--settings"}, Args{"--folder", "/d"}, Args{"--worker"}, Args{"x"}})
        EXPECT_FALSE(parseWindowOptions(refused)) << refused[0];
}

// Picking the mode has to step over the values of options. In "--headless --folder --help" the
// last word is the folder, so the mode stays headless, and after --worker it is the role. Of
// --version and --help the first one counts. A --worker without a role selects the window.
TEST(CommandMode, HelpAndVersionWinWhereverTheyStandAsOptions) {
    const struct {
        Args args;
        Mode mode;
    } cases[] = {
        {{}, Mode::window},
        {{"--settings", "s.conf"}, Mode::window},
        {{"--headless", "--folder", "/d"}, Mode::headless},
        {{"--folder", "/d", "--headless"}, Mode::headless},
        {{"--worker", "uploadFiles"}, Mode::worker},
        {{"--worker"}, Mode::window},
        {{"--help"}, Mode::help},
        {{"-h"}, Mode::help},
        {{"--headless", "--folder", "/d", "--help"}, Mode::help},
        {{"--version"}, Mode::version},
        {{"--settings", "/nowhere", "--version", "--help"}, Mode::version},
        {{"--headless", "--folder", "--help"}, Mode::headless},
        {{"--settings", "--version"}, Mode::window},
        {{"--worker", "--help"}, Mode::worker},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        EXPECT_EQ(commandMode(c.args), c.mode) << line;
    }
}

// A template because the window and the headless tables hold rules of different types.
template <class Options>
void expectEveryOptionIn(const std::string& text, const std::vector<OptionRule<Options>>& rules) {
    for (const auto& rule : rules) {
        // The option as the help prints it, for example "--settings FILE". The search adds two
        // spaces before it and one after, so a longer name or value that merely starts the same
        // does not count as a listing.
        const std::string shown = rule.name + (rule.value.empty() ? "" : " " + rule.value);
        EXPECT_NE(text.find("  " + shown + " "), std::string::npos) << shown << " is not listed";
        EXPECT_NE(text.find(rule.help), std::string::npos) << shown << " is not explained";
    }
}

TEST(HelpText, ListsEveryOptionTheParsersAcceptAndTheSettingsFile) {
    const std::string help = helpText("/home/someone/.config/quevra-uploader/settings.conf");
    expectEveryOptionIn(help, windowOptionRules());
    expectEveryOptionIn(help, headlessOptionRules());
    for (const char* general : {"--help", "-h", "--version"})
        EXPECT_NE(help.find(general), std::string::npos) << general;
    EXPECT_NE(help.find("Settings file: /home/someone/.config/quevra-uploader/settings.conf\n"),
              std::string::npos);
    const std::string usage = headlessUsage();
    // "usage: " has seven characters, so the synopsis starts at 7 and ends before the pointer to
    // the full help. The help must hold it with the same line breaks, behind seven spaces that
    // take the place of "usage: ".
    const std::string synopsis = usage.substr(7, usage.find("see quevra-uploader --help") - 7);
    EXPECT_NE(help.find("       " + synopsis), std::string::npos) << synopsis;
    // The table is the parser: a command line made of every option is accepted.
    Args every;
    // The value "1" suits the number options and the free texts alike, while --type takes one of
    // its fixed words. A new rule with a stricter value needs its own case here, or the joint
    // command line is refused.
    for (const auto& rule : headlessOptionRules()) {
        every.push_back(rule.name);
        if (!rule.value.empty()) every.push_back(rule.name == "--type" ? "花絮" : "1");
    }
    EXPECT_TRUE(parseHeadlessOptions(every)) << parseHeadlessOptions(every).error();
}

// The synopsis with its line breaks and indentation as single spaces.
std::string oneLine(const std::string& text) {
    std::istringstream words(text);
    std::string line, word;
    // Each word gets a space after it, the last one included, so a search text that ends in a
    // space also matches at the end of the line.
    while (words >> word)
        line += word + " ";
    return line;
}

TEST(HelpText, SynopsisMarksWhatIsOptionalAndFitsATerminal) {
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // usage begins with the text.
    EXPECT_EQ(oneLine(windowUsage()).rfind("usage: quevra-uploader [--settings FILE] ", 0), 0u)
        << windowUsage();
    const std::string usage = headlessUsage();
    for (const char* part : {" --headless --activity ID --point ID --type TYPE --folder DIR ",
                             " [--create N] ", " [--auto-rotate] ", " [--settings FILE] "})
        EXPECT_NE(oneLine(usage).find(part), std::string::npos) << part << " in\n" << usage;
    std::istringstream lines(helpText("/s.conf"));
    for (std::string line; std::getline(lines, line);) {
        // Columns on a terminal: Chinese characters (three bytes in UTF-8) take two.
        long width = 0;
        // A continuation byte (10xxxxxx) adds nothing, the first byte of a three-byte character
        // (1110xxxx) adds two, and other bytes add one. "正片" is six bytes and counts as 4 columns.
        for (unsigned char c : line)
            width += (c & 0xC0) == 0x80 ? 0 : (c & 0xF0) == 0xE0 ? 2 : 1;
        EXPECT_LT(width, 80) << line;
    }
}

template <class Options>
void expectEveryOptionInManual(const std::string& manual,
                               const std::vector<OptionRule<Options>>& rules) {
    for (const auto& rule : rules) {
        // Manual pages write a hyphen as "\-", so --up-loader is looked for as "\-\-up\-loader".
        std::string escaped;
        for (char c : rule.name)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        // An option with a value is set with .BI and one without with .B, each under its own .TP.
        // The search ends at the name, so the wording of the value is not compared.
        EXPECT_NE(manual.find(".TP\n.B" + std::string(rule.value.empty() ? " " : "I ") + escaped),
                  std::string::npos)
            << rule.name << " is not described in the manual page";
    }
}

TEST(ManualPage, DescribesEveryOptionTheParsersAccept) {
    std::ifstream in(QUEVRA_SOURCE_DIR "/packaging/quevra-uploader.1.in");
    std::ostringstream manual;
    manual << in.rdbuf();
    // A file that cannot be opened also leaves the text empty. Stopping here reports that once,
    // not as a missing description for each option.
    ASSERT_FALSE(manual.str().empty());
    expectEveryOptionInManual(manual.str(), windowOptionRules());
    expectEveryOptionInManual(manual.str(), headlessOptionRules());
}

// Scripts read 128+N as "stopped by signal N"; Windows' requests take the
// number of the signal that asks the same.
TEST(ExitStatus, AStopRequestGivesTheNumberOfTheSignalThatMeansTheSame) {
    using platform::StopRequest;
    const struct {
        StopRequest request;
        int signal;
    } cases[] = {
        {StopRequest::none, 0},          {StopRequest::hangup, 1},
        {StopRequest::interrupt, 2},     {StopRequest::terminate, 15},
        {StopRequest::console_close, 1}, {StopRequest::stop_event, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stopSignalNumber(c.request), c.signal) << static_cast<int>(c.request);
}

} // namespace
} // namespace quevra::app
