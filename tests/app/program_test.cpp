// The built program in a bare environment (no display, an empty home, its own
// temporary folder): --help and --version answer without a settings file and
// start nothing; a command line it cannot use ends with the documented status
// before anything starts. And the build's commit as the build step records it.
#include "app/commandLine.h"
#include "common/commonVar.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace quevra::app {
namespace {

namespace fs = std::filesystem;

// A status of -1 stands for a command that could not be started or was stopped at the deadline. No
// test expects it, so both show up as failures.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Within single quotes the shell interprets nothing but the closing quote, so a quote in the text
// is closed, escaped and opened again: it's becomes 'it'\''s'. An empty string gives '' and stays
// an argument of its own.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that is not there reads as an empty string; callers see the lack of content, not an
// error.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command with no input; its standard error goes to a file
// under `folder`, read once it has ended.
Outcome shell(const std::string& command, const fs::path& folder) {
    // The name is fixed, so two commands must not run in the same folder at once. It is removed at
    // the end, and the next command starts without it.
    const fs::path err = folder / "stderr";
    Outcome o;
    test::ChildProcess child;
    test::ChildStart start;
    start.args = {"/bin/sh", "-c", command};
    start.error_file = err;
    if (!child.start(start)) {
        o.err = child.error();
        return o;
    }
    // A command that reads its input meets the end of it at once and does not wait for the test.
    child.close_input();
    // The output is read to its end before wait() is called. With standard error in a file, this
    // is the one stream to follow here.
    const bool ended = child.read_output(std::chrono::steady_clock::now() + std::chrono::minutes(2),
                                         [&](std::string_view piece) { o.out += piece; });
    // Past the deadline the child is killed and the status stays -1, but what it printed until
    // then is kept for the failure message.
    if (!ended) child.kill();
    o.status = ended ? child.wait() : -1;
    o.err = readFile(err);
    fs::remove(err);
    return o;
}

class Scratch : public ::testing::Test {
  protected:
    // The folder io is kept apart from home and tmp: the file with standard error lies there, so
    // it does not count as something the program wrote.
    void SetUp() override {
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "io");
    }

    // The qualification is needed because this member hides the free function of the same name.
    Outcome shell(const std::string& command) { return app::shell(command, root_ / "io"); }

    // The program with nothing but PATH, HOME and TMPDIR (plus `env`).
    Outcome program(const std::vector<std::string>& args, const std::string& env = "") {
        // env -i drops the caller's environment, including a display or an XDG_CONFIG_HOME that
        // would change the answers. The text in `env` goes in unquoted so that it can hold
        // assignments; the caller quotes their values.
        std::string command =
            "env -i PATH=/usr/bin:/bin HOME=" + quoted((root_ / "home").string()) +
            " TMPDIR=" + quoted((root_ / "tmp").string()) + " " + env + " " +
            quoted(QUEVRA_UPLOADER_EXE);
        for (const auto& a : args)
            command += " " + quoted(a);
        return shell(command);
    }

    // Nothing clears these folders between the commands of one test, so a trace left by one
    // command also fails the checks after the later ones.
    bool untouched() const { return fs::is_empty(root_ / "home") && fs::is_empty(root_ / "tmp"); }

    // Declared before root_, which is initialised from it.
    const test::TempFolder folder_{"quevra-cli"};
    const fs::path root_ = folder_.path();
};

// What --version must name: the checkout's HEAD, or "unknown" outside one.
std::string headCommit(const fs::path& io) {
    // A source folder unpacked inside some other checkout would answer with that checkout's HEAD.
    // The top level must therefore be the source folder itself, compared with symbolic links
    // resolved and without the newline git prints.
    const Outcome top =
        shell("git -C " + quoted(QUEVRA_SOURCE_DIR) + " rev-parse --show-toplevel", io);
    if (top.status != 0 ||
        fs::path(top.out.substr(0, top.out.find('\n'))) != fs::canonical(QUEVRA_SOURCE_DIR))
        return "unknown";
    const Outcome head = shell("git -C " + quoted(QUEVRA_SOURCE_DIR) + " rev-parse HEAD", io);
    return head.out.substr(0, head.out.find('\n'));
}

using Program = Scratch;

TEST_F(Program, HelpAndVersionNeedNoDisplayNoSettingsAndStartNothing) {
    const std::string settingsFile =
        (root_ / "home" / ".config/quevra-uploader/settings.conf").string();
    const std::string head = headCommit(root_ / "io");
    const std::string versionPrefix =
        std::string(PROGRAM_NAME) + " " + commonVar::VERSION + " (commit ";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--headless", "--folder", "/d", "--help"},
                                                 {"--version"},
                                                 {"--settings", "/nowhere.conf", "--version"}}) {
        const Outcome o = program(args);
        EXPECT_EQ(o.status, 0) << args[0];
        EXPECT_EQ(o.err, "") << args[0];
        EXPECT_TRUE(untouched()) << args[0] << ": something was started or written";
        if (args.back() != "--version") {
            EXPECT_NE(o.out.find("Settings file: " + settingsFile + "\n"), std::string::npos)
                << o.out;
            EXPECT_NE(o.out.find("--folder DIR"), std::string::npos) << o.out;
            continue;
        }
        // Fatal, because the next lines cut the text by the length of this prefix.
        ASSERT_EQ(o.out.rfind(versionPrefix, 0), 0u) << o.out;
        // Takes away the prefix and the closing ")\n", two characters: what is left of "(commit
        // 1a2b3c4-dirty)" is "1a2b3c4-dirty".
        const std::string commit =
            o.out.substr(versionPrefix.size(), o.out.size() - versionPrefix.size() - 2);
        EXPECT_EQ(o.out.substr(o.out.size() - 2), ")\n") << o.out;
        if (head == "unknown") {
            EXPECT_EQ(commit, "unknown");
        } else {
            // The part before the dash, or the whole text when there is none. The build records a
            // shortened hash, hence the prefix comparison with the full HEAD; the minimum of seven
            // digits keeps an empty hash from matching as a prefix.
            const std::string hash = commit.substr(0, commit.find('-'));
            EXPECT_GE(hash.size(), 7u) << commit;
            EXPECT_EQ(head.rfind(hash, 0), 0u)
                << commit << " is not HEAD " << head << " (rebuild?)";
            EXPECT_TRUE(commit == hash || commit == hash + "-dirty") << commit;
        }
    }
}

// XDG_CONFIG_HOME takes the place of .config in the home folder. The folder is not created here:
// the help has to name the path even when nothing exists there.
TEST_F(Program, HelpNamesTheSettingsFileOfThisUser) {
    const fs::path config = root_ / "config";
    const Outcome o = program({"--help"}, "XDG_CONFIG_HOME=" + quoted(config.string()));
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(
        o.out.find("Settings file: " + (config / "quevra-uploader/settings.conf").string() + "\n"),
        std::string::npos)
        << o.out;
}

TEST_F(Program, UnusableCommandLinesEndBeforeAnythingStarts) {
    const std::string missing = (root_ / "missing.conf").string();
    // The first two errors reach into the line after them, which proves that the usage follows the
    // reason. The last command line is complete and fails on its settings file, so it has a status
    // of its own and names the path.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--bogus"},
         EXIT_USAGE,
         "unknown option --bogus\nusage: quevra-uploader [--settings FILE]"},
        {{"--headless", "--folder", "/d"},
         EXIT_USAGE,
         "missing --activity, --point, --type\nusage: "},
        {{"--headless", "--activity", "1", "--point", "2", "--type", "正片", "--folder", "/d",
          "--create", "none"},
         EXIT_USAGE,
         "--create needs a whole number"},
        {{"--headless", "--activity", "1", "--point", "2", "--type", "正片", "--folder", "/d",
          "--settings", missing},
         EXIT_SETTINGS,
         missing},
    };
    for (const auto& c : cases) {
        const Outcome o = program(c.args);
        EXPECT_EQ(o.status, c.status) << c.error << "\n" << o.err;
        EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
        EXPECT_TRUE(untouched()) << c.error;
    }
}

// What lintian would refuse in the package is caught here already.
TEST_F(Program, DesktopEntryAndManualPageValidate) {
    // If the validator is not installed, the shell ends with status 127 and the test fails; it
    // does not pass unchecked.
    const Outcome entry = shell("desktop-file-validate " +
                                quoted(QUEVRA_SOURCE_DIR "/packaging/quevra-uploader.desktop"));
    EXPECT_EQ(entry.status, 0) << entry.err;
    EXPECT_EQ(entry.out + entry.err, "") << "hints count too";
    // The width and the locale are fixed so that warnings do not depend on the terminal. Warnings
    // go to standard error, which must stay empty; standard output carries the formatted page and
    // is not looked at.
    const Outcome manual =
        shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
              quoted(QUEVRA_SOURCE_DIR "/packaging/quevra-uploader.1.in"));
    EXPECT_EQ(manual.status, 0) << manual.err;
    EXPECT_EQ(manual.err, "");
}

// The build step that records the commit, run on folders of every kind.
class BuildCommit : public Scratch {
  protected:
    fs::path output() const { return root_ / "buildCommit.cpp"; }

    std::string recorded(const fs::path& source) {
        // Runs the script alone, without configuring a project. CMake wants the definitions before
        // -P, or the script does not see them.
        const Outcome o =
            shell(quoted(QUEVRA_CMAKE_COMMAND) + " -DSOURCE_DIR=" + quoted(source.string()) +
                  " -DOUTPUT=" + quoted(output().string()) + " -P " +
                  quoted(QUEVRA_SOURCE_DIR "/cmake/BuildCommit.cmake"));
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string text = readFile(output());
        const auto begin = text.find("return \"");
        const auto end = text.find("\";", begin);
        // The text returned here equals no expected commit, so the comparison in the test fails
        // and prints what the step wrote.
        if (begin == std::string::npos || end == std::string::npos)
            return "(no commit in " + text + ")";
        // The opening text is eight characters long. With it at 10 and the closing quote at 21,
        // the commit starts at 18 and has 21 - 10 - 8 = 3 characters.
        return text.substr(begin + 8, end - begin - 8);
    }

    // The identity is given with the command because a machine without one in its git
    // configuration refuses to commit. A failed assertion ends this helper only; the test itself
    // goes on.
    void git(const fs::path& repo, const std::string& args) {
        const Outcome o =
            shell("git -C " + quoted(repo.string()) +
                  " -c user.name=t -c user.email=t@localhost -c init.defaultBranch=main " + args);
        ASSERT_EQ(o.status, 0) << args << ": " << o.err;
    }
};

TEST_F(BuildCommit, CommitDirtyOrUnknown) {
    const fs::path tarball = root_ / "unpacked";
    fs::create_directories(tarball);
    EXPECT_EQ(recorded(tarball), "unknown");

    const fs::path repo = root_ / "repo";
    fs::create_directories(repo / "sub");
    std::ofstream(repo / "a.txt") << "one";
    std::ofstream(repo / "sub" / "b.txt") << "two";
    git(repo, "init -q");
    git(repo, "add -A");
    git(repo, "commit -qm first");
    // Twelve digits, because the recorded text is compared for equality and has to be shortened to
    // the same length.
    const Outcome head = shell("git -C " + quoted(repo.string()) + " rev-parse --short=12 HEAD");
    const std::string hash = head.out.substr(0, head.out.find('\n'));
    ASSERT_EQ(hash.size(), 12u) << head.out << head.err;

    EXPECT_EQ(recorded(repo), hash);
    std::ofstream(repo / "untracked.txt") << "new";
    EXPECT_EQ(recorded(repo), hash) << "files git does not track change nothing";
    EXPECT_EQ(recorded(repo / "sub"), "unknown") << "a folder inside another checkout is not one";
    // This comes last: a changed tracked file makes the checkout dirty, and the expectations above
    // need it unchanged.
    std::ofstream(repo / "a.txt") << "changed";
    EXPECT_EQ(recorded(repo), hash + "-dirty");
}

TEST_F(BuildCommit, UnchangedTextIsNotRewritten) {
    const fs::path tarball = root_ / "unpacked";
    fs::create_directories(tarball);
    ASSERT_EQ(recorded(tarball), "unknown");
    // A day back, so that a rewrite shows clearly even where file times are coarse. The first run
    // had to succeed, as the file must exist before its time can be set.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(output(), old);
    ASSERT_EQ(recorded(tarball), "unknown");
    EXPECT_EQ(fs::last_write_time(output()), old)
        << "an unchanged commit would rebuild the program";
}

} // namespace
} // namespace quevra::app
