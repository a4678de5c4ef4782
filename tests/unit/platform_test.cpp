// The platform layer through its headers alone: what every system must do
// alike. The same file runs on Linux and on Windows.
#include "platform/folderEvents.h"
#include "platform/ipLiteral.h"
#include "platform/localSocket.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/privateFolder.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/systemCounters.h"
#include "platform/uuid.h"
#include "platform_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace quevra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

// Names as event photographers give them: Chinese, blanks, accents, a
// character beyond the 16-bit range (a surrogate pair in UTF-16).
const std::vector<std::string> kNames = {
    "clip.mp4",       "婚礼 现场 01.MOV", "正片-第2段.mp4",
    "Ünïcödé ça.mp3", "片尾 🎬.mp4",       "it's (1).wav",
};

// Binary mode keeps Windows from translating line ends, so comparisons are byte for byte. A file
// that cannot be opened reads as an empty string.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each name goes through three stages: text to path and back, a file opened through C++ streams
// and the C library, and finally the folder's own listing. A conversion that is wrong but
// symmetrical would pass the first stage, so the later ones matter.
TEST(Paths, Utf8NamesRoundTripThroughTheFileSystem) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path dir = scratch / platform::path_from_utf8("活动 2024");
    fs::create_directories(dir);
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        const fs::path file = dir / platform::path_from_utf8(name);
        EXPECT_EQ(platform::utf8_of(platform::path_from_utf8(name)), name);
        EXPECT_EQ(platform::utf8_of(file.filename()), name);
        std::ofstream(file, std::ios::binary) << name;
        EXPECT_EQ(read_all(file), name) << "opened by the name it was made with";
        std::FILE* c = platform::open_c_file(file, "rb");
        ASSERT_NE(c, nullptr) << "the C library opens it too";
        // One byte more than expected is offered to fread. Content that is too long then gives a
        // longer string and fails the comparison, while the resize cuts the buffer to the count
        // really read.
        std::string through_c(name.size() + 1, '\0');
        through_c.resize(std::fread(through_c.data(), 1, through_c.size(), c));
        std::fclose(c);
        EXPECT_EQ(through_c, name);
    }
    // The order of a directory iterator is unspecified, so the names are compared as sets.
    std::set<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir))
        listed.insert(platform::utf8_of(entry.path().filename()));
    EXPECT_EQ(listed, std::set<std::string>(kNames.begin(), kNames.end()))
        << "the folder lists the very names";
    EXPECT_EQ(platform::utf8_of(dir.filename()), "活动 2024");
}

// The name is a fixed prefix and the 64-bit hash as 16 lower-case hex digits. Empty text leaves
// the hash at its starting value, cbf29ce484222325, which is the first case.
TEST(PipeName, IsTheFnv1aHashOfThePathText) {
    // Known answers of 64-bit FNV-1a.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"", "\\\\.\\pipe\\quevra-cbf29ce484222325"},
        {"a", "\\\\.\\pipe\\quevra-af63dc4c8601ec8c"},
        {"foobar", "\\\\.\\pipe\\quevra-85944171f73967e8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::pipe_name_for(c.path), c.name) << c.path;

    // The two paths differ in a single character, the 3 or 4 that ends the folder name, and that
    // must be enough to change the pipe name.
    const std::string a = platform::pipe_name_for(
        "C:\\Users\\张三\\AppData\\Local\\Temp\\quevra-queues-a1B2c3\\queues.sock");
    const std::string b = platform::pipe_name_for(
        "C:\\Users\\张三\\AppData\\Local\\Temp\\quevra-queues-a1B2c4\\queues.sock");
    EXPECT_NE(a, b) << "every run's folder has a pipe of its own";
    // In the raw string each pair of backslashes matches one, so the pattern demands two
    // backslashes, a dot, the pipe prefix and exactly 16 hex digits. Leading zeros of the hash
    // must therefore be kept.
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\\\\\.\\pipe\\quevra-[0-9a-f]{16})"))) << a;
}

// Checks the text that is built, on every system; no process is started. An argument gets quotes
// when it is empty or holds a blank, a tab or a quote, and other arguments stay bare.
TEST(WindowsCommandLine, QuotesOnlyWhatCommandLineToArgvWWouldSplitOrUnescape) {
    const std::string exe = "C:\\Program Files\\Quevra\\quevra-worker.exe";
    // The program path stands in quotes in every expected line; without them the blank in "Program
    // Files" would end the program name early.
    const std::string head = "\"" + exe + "\"";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--worker", "uploadFiles"}, head + " --worker uploadFiles"},
        {{""}, head + " \"\""},
        {{"a b", "tab\there"}, head + " \"a b\" \"tab\there\""},
        {{"say \"hi\""}, head + " \"say \\\"hi\\\"\""},
        // Backslashes stand for themselves unless a quote follows them.
        {{"C:\\clips\\"}, head + " C:\\clips\\"},
        {{"C:\\my clips\\"}, head + " \"C:\\my clips\\\\\""},
        {{"a\\\\\"b"}, head + " \"a\\\\\\\\\\\"b\""},
        {{"婚礼 现场"}, head + " \"婚礼 现场\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::windows_command_line(exe, c.args), c.line);
}

// Starts this program again in the echo role, which writes its arguments to the file named on its
// standard input. The list holds an empty argument, blanks, quotes, trailing backslashes and text
// outside ASCII, which are the ones a command line can damage.
TEST(ChildProcesses, ArgumentsAndInputArriveAsGiven) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    const fs::path out = dir / platform::path_from_utf8("参数.txt");
    const std::vector<std::string> args = {"plain",    "two words", "say \"hi\"", "C:\\dir\\",
                                           "a\\\\\"b", "",          "婚礼 现场 🎬"};
    std::vector<std::string> command = {test::kHelperFlag, test::kEcho};
    command.insert(command.end(), args.begin(), args.end());
    platform::ChildProcesses children;
    // The output path goes through standard input, not the command line, so the report still
    // arrives if the arguments are damaged. The helper strips the line end from it.
    ASSERT_TRUE(
        children.spawn(platform::self_executable(), command, platform::utf8_of(out) + "\n"));
    // Waiting for the file to exist is enough: the helper writes under another name and renames,
    // so a file seen here is complete.
    ASSERT_TRUE(wait_until([&] { return fs::exists(out); }, 20s)) << "the helper wrote nothing";
    std::vector<std::string> received;
    const std::string text = read_all(out);
    // Each argument ends in a NUL, so an empty one is still counted: the bytes "a", NUL, NUL give
    // "a" and then an empty string. Splitting on separators between arguments could not show a
    // trailing empty one.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        received.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(received, args);
    EXPECT_TRUE(wait_until([&] { return children.unreaped() == 0; }, 10s));
    EXPECT_FALSE(children.spawn(dir / "missing-program", {}, "")) << "a program that is not there";
}

// Four processes are involved: a parent started into the group, the sleeper that parent starts
// itself, a second process started into the group, and one started without it. Ending the group
// must take the first three and spare the fourth.
TEST(RunGroup, EndingItEndsEveryProcessStartedIntoItAndTheirChildren) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    auto group = platform::RunGroup::create();
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ(group->id(), 0) << "no process yet";
    EXPECT_FALSE(group->alive());

    platform::ChildProcesses children;
    const fs::path pid_file = dir / "sleeper.pid";
    const fs::path self = platform::self_executable();
    auto parent = children.spawn(self, {test::kHelperFlag, test::kParent},
                                 platform::utf8_of(pid_file) + "\n", *group);
    ASSERT_TRUE(parent) << parent.error();
    // The parent writes this line only after its own spawn succeeded, so a complete line means the
    // grandchild exists and its id can be parsed.
    const auto line = test::await_line(pid_file, 20s);
    ASSERT_TRUE(line) << "the parent did not start its child";
    const long grandchild = std::stol(*line);
    auto joined = children.spawn(self, {test::kHelperFlag, test::kSleeper}, "", *group);
    ASSERT_TRUE(joined) << joined.error();
    auto outsider = children.spawn(self, {test::kHelperFlag, test::kSleeper}, "");
    ASSERT_TRUE(outsider) << outsider.error();

    EXPECT_EQ(group->id(), *parent) << "the first process names the group";
    EXPECT_TRUE(group->alive());
    // All four must be alive before the group is ended; otherwise a process that had died by
    // itself would pass for one that terminate() ended.
    for (const long pid : {*parent, grandchild, *joined, *outsider})
        EXPECT_TRUE(platform::process_alive(pid)) << pid;

    group->terminate();
    // Processes end some time after the request, so their end is waited for. Sleepers would run
    // for a minute, far beyond these limits, and cannot simply time out on their own.
    EXPECT_TRUE(wait_until([&] { return !group->alive(); }, 10s)) << "the group outlived its end";
    for (const long pid : {*parent, grandchild, *joined})
        EXPECT_TRUE(wait_until([&] { return !platform::process_alive(pid); }, 5s)) << pid;
    EXPECT_TRUE(platform::process_alive(*outsider)) << "a process outside the group is left alone";
    // The group's end did not touch this one, so it is ended by its own id instead of sleeping on
    // after the test.
    platform::terminate_process(*outsider, true);
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(*outsider); }, 5s));
}

// Gives each test a private folder and a listener in it. A failed ASSERT in SetUp keeps the test
// body from running, so tests may rely on listener_ being open.
class LocalSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = platform::make_private_folder("quevra-platform-test");
        ASSERT_TRUE(made) << made.error();
        folder_ = *made;
        path_ = folder_ / "test.sock";
        auto listening = platform::listen_local(path_);
        ASSERT_TRUE(listening) << listening.error();
        listener_ = std::move(*listening);
    }
    void TearDown() override {
        // The listener closes before its folder is removed, so the endpoint is no longer in use
        // when its path goes.
        listener_.close();
        fs::remove_all(folder_);
    }

    fs::path folder_, path_;
    platform::Socket listener_;
};

// The server runs on a thread of its own because accept and receive block. The client sends
// "hello" and gets it reversed, then finds three more bytes and the end of the stream.
TEST_F(LocalSocket, TheSameUserTalksBothWaysAndSeesTheEnd) {
    std::atomic<bool> server_saw_same_user{false};
    std::thread server([&] {
        auto conn = platform::accept_local(listener_);
        ASSERT_TRUE(conn) << conn.error();
        server_saw_same_user = conn->peer_is_same_user();
        char buf[5];
        ASSERT_TRUE(conn->recv_exact(buf, sizeof buf));
        // Reversing proves that the reply was made from the bytes received: "hello" must come back
        // as "olleh".
        std::reverse(buf, buf + sizeof buf);
        ASSERT_TRUE(conn->send_all(buf, sizeof buf));
        // Sent just before the end: still read by the other side.
        ASSERT_TRUE(conn->send_all("bye", 3));
    });
    auto client = platform::connect_local(path_);
    ASSERT_TRUE(client) << client.error();
    EXPECT_TRUE(client->peer_is_same_user()) << "the client sees who serves";
    ASSERT_TRUE(client->send_all("hello", 5));
    char reply[8] = {};
    ASSERT_TRUE(client->recv_exact(reply, 5));
    EXPECT_EQ(std::string(reply, 5), "olleh");
    // After the join the server's connection has left its scope. The "bye" read below was
    // therefore sent before that side ended, and must survive its closing.
    server.join();
    EXPECT_TRUE(server_saw_same_user) << "the server sees who connects";
    ASSERT_TRUE(client->recv_exact(reply, 3));
    EXPECT_EQ(std::string(reply, 3), "bye");
    // 0 marks an orderly end, after all sent bytes were read.
    EXPECT_EQ(client->recv_some(reply, sizeof reply), 0) << "the server's socket is closed";
}

TEST_F(LocalSocket, ASecondListenerAndAClientWithoutListenerAreRefused) {
    EXPECT_FALSE(platform::listen_local(path_)) << "the endpoint is taken";
    const auto nobody = platform::connect_local(folder_ / "nobody.sock");
    ASSERT_FALSE(nobody);
    EXPECT_FALSE(nobody.error().empty());
}

// Three steps: wake a blocked accept, wake a blocked receive, then use a waker whose socket has
// been closed. The last one must not reach a newer socket, even one held in the same variable.
TEST_F(LocalSocket, AWakerEndsWaitsFromAnotherThreadAndNothingOnceTheSocketIsGone) {
    // A blocked accept.
    std::atomic<bool> accept_ended{false};
    std::thread acceptor([&] {
        EXPECT_FALSE(platform::accept_local(listener_).ok());
        accept_ended = true;
    });
    // The pause lets the thread get into accept, and the check after it shows that the call really
    // blocks. Without it a wait that returned at once would look like a woken one.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(accept_ended);
    listener_.waker().wake();
    EXPECT_TRUE(wait_until([&] { return accept_ended.load(); }, 10s));
    acceptor.join();

    // A blocked receive, on a fresh endpoint (the woken listener is done).
    listener_.close();
    const fs::path path = folder_ / "second.sock";
    auto listening = platform::listen_local(path);
    ASSERT_TRUE(listening) << listening.error();
    // Declared outside the server thread so that the connection lives on after it; the reader and
    // the later steps use it.
    platform::Socket served;
    std::thread server([&] {
        if (auto conn = platform::accept_local(*listening)) served = std::move(*conn);
    });
    auto client = platform::connect_local(path);
    ASSERT_TRUE(client) << client.error();
    // Joined before served is looked at, because the thread assigns it.
    server.join();
    ASSERT_TRUE(served.valid());
    // Taken while the socket is open and kept beyond its close, for the last step.
    const platform::Socket::Waker waker = served.waker();
    std::atomic<bool> recv_ended{false};
    std::thread reader([&] {
        char c;
        // A woken receive may report the end (0) or an error (below 0); what it must not do is
        // deliver data.
        EXPECT_LE(served.recv_some(&c, 1), 0);
        recv_ended = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(recv_ended);
    waker.wake();
    EXPECT_TRUE(wait_until([&] { return recv_ended.load(); }, 10s));
    reader.join();
    EXPECT_FALSE(served.send_all("x", 1)) << "a woken socket stays shut";

    // The socket gone, its waker touches nothing, not a socket made after.
    served.close();
    // The new connection goes into the same object. On POSIX systems a new descriptor can also get
    // the number of one just closed, so a waker that kept only the number would hit this
    // connection.
    std::thread again([&] {
        if (auto conn = platform::accept_local(*listening)) served = std::move(*conn);
    });
    auto second = platform::connect_local(path);
    ASSERT_TRUE(second) << second.error();
    again.join();
    waker.wake();
    // Data must still flow after the old waker was used; a shut socket would fail here or in the
    // receive below.
    ASSERT_TRUE(second->send_all("ok", 2));
    char buf[2];
    ASSERT_TRUE(served.recv_exact(buf, 2)) << "an old waker ended a new socket";
    EXPECT_EQ(std::string(buf, 2), "ok");
}

// Only the bare address counts. Brackets, a zone such as %eth0, a trailing blank, too few or too
// many parts and a part above 255 are refused, as are host names and empty text.
TEST(IpLiteral, NumericAddressesOnly) {
    const struct {
        const char* host;
        bool literal;
    } cases[] = {
        {"127.0.0.1", true},
        {"10.0.0.255", true},
        {"::1", true},
        {"2001:db8::8:800:200c:417a", true},
        {"::ffff:192.0.2.1", true},
        {"[::1]", false},
        {"256.0.0.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"localhost", false},
        {"oss-cn-hangzhou.aliyuncs.com", false},
        {"", false},
        {"1.2.3.4 ", false},
        {"fe80::1%eth0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::is_ip_literal(c.host), c.literal) << '"' << c.host << '"';
}

TEST(TimeBasedUuid, VersionOneWithTimeStampsRisingCallByCall) {
    const std::regex canonical(
        "[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // Puts the time stamp together from its three fields, as the text begins with the low bits.
    // For 00000001-0002-1003-... it gives 3 << 48 | 2 << 32 | 1; reading starts at character 15 to
    // leave out the version digit. Comparing the texts themselves would not follow time.
    const auto stamp = [](const std::string& u) {
        return (std::stoull(u.substr(15, 3), nullptr, 16) << 48) |
               (std::stoull(u.substr(9, 4), nullptr, 16) << 32) |
               std::stoull(u.substr(0, 8), nullptr, 16);
    };
    std::string previous = platform::time_based_uuid();
    ASSERT_TRUE(std::regex_match(previous, canonical)) << previous;
    for (int i = 0; i < 2000; ++i) {
        const std::string next = platform::time_based_uuid();
        // Strictly greater: calls made faster than the clock moves must still get different,
        // rising stamps.
        ASSERT_GT(stamp(next), stamp(previous)) << previous << " then " << next;
        previous = next;
    }
}

TEST(PrivateFile, ReplacedWholeOwnerOnlyAndWithoutLeftovers) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    const fs::path file = dir / platform::path_from_utf8("设置.conf");
    ASSERT_TRUE(platform::write_private_file(file, "first\n"));
    EXPECT_EQ(read_all(file), "first\n");
    EXPECT_FALSE(platform::is_shared_with_others(file));
#ifndef _WIN32
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
    EXPECT_TRUE(platform::is_shared_with_others(file)) << "the check sees a file opened up";
#endif
    // Far longer than the first text, so the comparison shows that the old content is gone and the
    // new one is complete.
    const std::string second(100000, 'x');
    ASSERT_TRUE(platform::write_private_file(file, second));
    EXPECT_EQ(read_all(file), second);
    EXPECT_FALSE(platform::is_shared_with_others(file)) << "the new file is owner-only again";
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename());
    // The folder must hold exactly one entry, the file itself, after both writes.
    EXPECT_EQ(left, std::vector<fs::path>{file.filename()}) << "no temporary file stays";
    // The parent folder is not created on the way; its absence makes the write fail.
    EXPECT_FALSE(platform::write_private_file(dir / "no such folder" / "x", "y"));
}

// Two folders share a prefix. One keeps the mark of this living process, the other is given the id
// of a process that has ended, and the clean-up must tell them apart by that mark.
TEST(PrivateFolder, FoldersOfEndedProcessesAreRemovedOthersKept) {
    const std::string prefix = "quevra-platform-stale";
    auto ours = platform::make_private_folder(prefix);
    ASSERT_TRUE(ours) << ours.error();
    auto ended = platform::make_private_folder(prefix);
    ASSERT_TRUE(ended) << ended.error();
    {
        // A process that has ended gives its id to the mark.
        platform::ChildProcesses children;
        // "none" is no helper role, so the program returns at once with code 64. That gives the id
        // of a process that really existed.
        auto pid = children.spawn(platform::self_executable(), {test::kHelperFlag, "none"}, "");
        ASSERT_TRUE(pid) << pid.error();
        // The id goes into the mark only once the process is gone; while it lives the folder would
        // rightly be kept.
        ASSERT_TRUE(wait_until([&] { return !platform::process_alive(*pid); }, 10s));
        std::ofstream(*ended / "owner.pid", std::ios::trunc) << *pid << "\n";
    }
    // rfind with position 0 can match only at the start, so this checks that the name begins with
    // the prefix and a dash.
    EXPECT_EQ(platform::utf8_of(ours->filename()).rfind(prefix + "-", 0), 0u);
    platform::remove_stale_private_folders(prefix);
    EXPECT_FALSE(fs::exists(*ended)) << "its process has ended";
    EXPECT_TRUE(fs::exists(*ours)) << "its process lives";
    // This process still runs, so the clean-up spares the folder and it has to be removed here.
    fs::remove_all(*ours);
}

TEST(FolderEvents, ANewFileIsNamedAsTextAndAWriterIsSeen) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    // Watching starts before the file is made, so that its creation falls within the watch.
    auto events = platform::FolderEvents::open(dir);
    if (!events) GTEST_SKIP() << "this system gives no change notification";
    const std::string name = "新 片段 🎬.mp4";
    std::ofstream writer(dir / platform::path_from_utf8(name), std::ios::binary);
    writer << "half" << std::flush;
    bool named = false;
    // Events may arrive in several batches, so named stays true once any batch has held the file's
    // name.
    wait_until(
        [&] {
            bool overflowed = false;
            for (const auto& e : events->wait(100ms, overflowed))
                named = named || e.name == name;
            return named;
        },
        10s);
    EXPECT_TRUE(named) << "no event named the new file";

    // Where the system cannot tell (nullopt), only the stamps show a writer.
    const auto open = platform::open_for_writing(dir / platform::path_from_utf8(name));
    // Closed only after the state was asked for above, so that first answer belongs to a file
    // still held open.
    writer.close();
    // The outer test asks whether the system gave an answer at all, the inner one what it was.
    // Without an answer there is nothing to compare.
    if (open) {
        EXPECT_TRUE(*open) << "the writer still held it";
        EXPECT_EQ(platform::open_for_writing(dir / platform::path_from_utf8(name)),
                  std::optional<bool>(false));
    }
    // A missing file gives no answer rather than "not being written".
    EXPECT_EQ(platform::open_for_writing(dir / "missing.mp4"), std::nullopt);
    events.reset();
}

TEST(SystemFacts, FoldersCountersAndClock) {
    EXPECT_GE(platform::logical_processors(), 1u);
    EXPECT_GT(platform::process_id(), 0);
    EXPECT_TRUE(platform::home_folder());
    EXPECT_TRUE(platform::config_folder());
    const auto desktop = platform::desktop_folder();
    ASSERT_TRUE(desktop);
    EXPECT_FALSE(desktop->empty());
    const auto before = platform::read_cpu_times();
    ASSERT_TRUE(before);
    // The total includes the idle time, so it must be larger once the processor has done any work.
    EXPECT_GT(before->total, before->idle);
    EXPECT_TRUE(platform::read_network_totals());
    // 1971-07-16 00:00 UTC: that day or the one before or after anywhere.
    const std::time_t t = 86400 * (365 + 196);
    // 365 days lead to 1 January 1971. The months up to June take 181 of the other 196, and 15
    // days after 1 July is 16 July. tm_year counts from 1900 and tm_mon from 0, hence 71 and 6.
    const std::tm utc = platform::utc_time(t);
    EXPECT_EQ(utc.tm_year, 71);
    EXPECT_EQ(utc.tm_mon, 6);
    EXPECT_EQ(utc.tm_mday, 16);
    EXPECT_EQ(utc.tm_hour, 0);
    const std::tm local = platform::local_time(t);
    EXPECT_EQ(local.tm_year, 71);
    EXPECT_EQ(local.tm_mon, 6);
    EXPECT_NEAR(local.tm_mday, 16, 1);
}

#ifndef _WIN32
TEST(StopRequests, SignalsAreNotedByWhatTheyAsk) {
    // Must come before the first raise: the default action of these signals ends the process.
    platform::catch_stop_requests();
    const struct {
        int signal;
        platform::StopRequest request;
    } cases[] = {
        {SIGINT, platform::StopRequest::interrupt},
        {SIGTERM, platform::StopRequest::terminate},
        {SIGHUP, platform::StopRequest::hangup},
    };
    // The count belongs to the whole process, so only the increase since here is checked.
    const int before = platform::stop_request_count();
    int n = 0;
    for (const auto& c : cases) {
        // raise returns after the handler has run, so the request can be checked without waiting.
        // Each new signal replaces the kind noted before.
        std::raise(c.signal);
        EXPECT_EQ(platform::stop_request(), c.request) << c.signal;
        EXPECT_EQ(platform::stop_request_count(), before + ++n) << "the process lives on";
    }
}
#endif

} // namespace
} // namespace quevra
