// What only Windows has: access lists that admit the user alone, a run's Job
// Object, UTF-16 names as the system stores them, the stop event, and the
// command line as the system splits it.
#include "platform/localSocket.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/privateFolder.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <fstream>
#include <memory>
#include <thread>

namespace quevra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

// The SID text (S-1-5-21-...) of the user this process runs as.
std::string own_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first query has no buffer and serves only to learn the size; the second one fills a
    // buffer of that size. An empty result means that some step failed.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    std::string out;
    if (::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
        char* text = nullptr;
        // The system allocates the text, so it is copied before LocalFree gives it back.
        if (::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
            out = text;
            ::LocalFree(text);
        }
    }
    ::CloseHandle(token);
    return out;
}

// An object's access list as the system keeps it: protected or not, and
// each entry's kind, SID text and mask.
struct AccessList {
    // Stays false when no list could be obtained, which tells that case from a list without
    // entries.
    bool read = false;
    bool protected_list = false;
    struct Entry {
        BYTE type;
        BYTE flags;
        std::string sid;
        ACCESS_MASK mask;
    };
    std::vector<Entry> entries;
};

// Takes over sd and frees it before returning. The dacl points into that memory, so the caller
// must use neither afterwards; the result holds copies only.
AccessList access_list_of(PSECURITY_DESCRIPTOR sd, PACL dacl) {
    AccessList out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // With a null dacl the descriptor is not asked, control stays 0, and the list counts as
    // neither read nor protected.
    out.read = dacl != nullptr && ::GetSecurityDescriptorControl(sd, &control, &revision);
    out.protected_list = (control & SE_DACL_PROTECTED) != 0;
    ACL_SIZE_INFORMATION info{};
    if (dacl && ::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
        for (DWORD i = 0; i < info.AceCount; ++i) {
            void* raw = nullptr;
            if (!::GetAce(dacl, i, &raw)) continue;
            // Allow and deny entries have the same layout, a mask followed by the SID, so one cast
            // serves both. The type is stored with the entry for the checks to tell them apart.
            const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            char* text = nullptr;
            std::string sid;
            // The SID lies inside the entry itself, and SidStart is merely its first word, so its
            // address is the address of the whole SID.
            if (::ConvertSidToStringSidA(const_cast<DWORD*>(&ace->SidStart), &text)) {
                sid = text;
                ::LocalFree(text);
            }
            out.entries.push_back({ace->Header.AceType, ace->Header.AceFlags, sid, ace->Mask});
        }
    }
    ::LocalFree(sd);
    return out;
}

// If the system refuses, the default result has read set to false, and expect_owner_only then
// fails instead of finding nothing wrong.
AccessList access_list_of_file(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return {};
    return access_list_of(sd, dacl);
}

// Text for failure messages, for example " [type 0 flags 3 S-1-5-18 mask 2032127]" for a full
// grant to SYSTEM that files and folders inside inherit.
std::string describe(const AccessList& list) {
    std::string out;
    for (const auto& e : list.entries)
        out += " [type " + std::to_string(e.type) + " flags " + std::to_string(e.flags) + " " +
               e.sid + " mask " + std::to_string(e.mask) + "]";
    return out;
}

// Wine keeps a file's access list as the Unix mode of the file and reads
// back one made from the mode: SYSTEM beside the user, never protected, and
// the mode bits a later change did not touch. Files are checked against what
// Wine can hold; kernel objects (the pipe) keep their lists as given.
bool under_wine() {
    // ntdll is loaded in every Windows process, so a handle is enough and nothing has to be
    // released. Only Wine's ntdll exports the function asked for.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Exactly one entry, allowing the current user everything; under Wine, for
// a file, the user's entry and SYSTEM's.
void expect_owner_only(const AccessList& list, const std::string& what, bool file = true) {
    // Adds the object's name to each failure below, since several tests share these checks. A
    // failing ASSERT leaves this function only; the calling test goes on.
    SCOPED_TRACE(what);
    ASSERT_TRUE(list.read) << "no access list could be read";
    if (file && under_wine()) {
        bool user = false;
        for (const auto& e : list.entries) {
            // One allowing entry for the user is required, while each entry must belong to the
            // user or to SYSTEM. A third account fails the test even if the user's entry is there.
            user = user || (e.sid == own_sid() && e.type == ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_TRUE(e.sid == own_sid() || e.sid == "S-1-5-18") << describe(list);
        }
        EXPECT_TRUE(user) << describe(list);
        return;
    }
    EXPECT_TRUE(list.protected_list) << "entries of the folder above would be inherited";
    // Fatal, because the lines below read the first entry.
    ASSERT_EQ(list.entries.size(), 1u) << describe(list);
    EXPECT_EQ(list.entries[0].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(list.entries[0].sid, own_sid());
    // Masking first lets additional bits pass, but each bit of full file access has to be there.
    EXPECT_EQ(list.entries[0].mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
}

// Covers three ways to a restricted object: a file written privately, a folder made privately, and
// an ordinary folder restricted later. The first check makes sure that the user's SID is known, as
// an empty one would make the comparisons meaningless.
TEST(WindowsAccess, PrivateFilesAndFoldersAdmitTheCurrentUserAlone) {
    ASSERT_FALSE(own_sid().empty());
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    const fs::path file = dir / platform::path_from_utf8("设置.conf");
    ASSERT_TRUE(platform::write_private_file(file, "secret=1\n"));
    expect_owner_only(access_list_of_file(file), "a private file");

    auto folder = platform::make_private_folder("quevra-platform-acl");
    ASSERT_TRUE(folder) << folder.error();
    const AccessList list = access_list_of_file(*folder);
    expect_owner_only(list, "a private folder");
    // Both flags are needed: one hands the entry on to files, the other to folders.
    for (const auto& e : list.entries)
        EXPECT_EQ(e.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << "what is made inside inherits the grant";
    // Wine neither passes entries on nor changes the mode bits a list leaves
    // out: there the folder's own mode keeps others out.
    std::ofstream(*folder / "inside.txt") << "x";
    if (!under_wine())
        expect_owner_only(access_list_of_file(*folder / "inside.txt"), "a file made inside");
    fs::remove_all(*folder);

    const fs::path opened = dir / "opened";
    fs::create_directories(opened);
    ASSERT_TRUE(platform::restrict_to_owner(opened));
    expect_owner_only(access_list_of_file(opened), "a folder restricted afterwards");
    // Restricting again must replace the list, not add to it; a second entry would fail the count
    // of one.
    ASSERT_TRUE(platform::restrict_to_owner(opened));
    expect_owner_only(access_list_of_file(opened), "a folder restricted twice");
}

// Goes from private to shared and back: the file is written privately, given a list that lets
// everyone read, and written again. The middle step shows that the check can say yes, so its two
// refusals mean something.
TEST(WindowsAccess, AFileThatGrantsEveryoneIsShared) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    const fs::path file = dir / "settings.conf";
    ASSERT_TRUE(platform::write_private_file(file, "x"));
    EXPECT_FALSE(platform::is_shared_with_others(file));
    // Protected list: the user, and Everyone (WD) may read.
    const std::wstring sddl =
        L"D:P(A;;FA;;;" + platform::path_from_utf8(own_sid()).native() + L")(A;;FR;;;WD)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // The dacl points into sd, so sd must live until the list has been set on the file.
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    // The protected flag keeps inheritable entries of the folder out, so the file gets just the
    // two grants above.
    ASSERT_EQ(
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr),
        static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(sd);
    EXPECT_TRUE(platform::is_shared_with_others(file)) << "Everyone may read it";
    // Writing again must also replace the access list; keeping the old one would leave everyone's
    // read grant in place.
    ASSERT_TRUE(platform::write_private_file(file, "y"));
    EXPECT_FALSE(platform::is_shared_with_others(file)) << "rewritten owner-only";
}

TEST(WindowsAccess, TheQueuePipeAdmitsTheCurrentUserAlone) {
    auto folder = platform::make_private_folder("quevra-platform-pipe");
    ASSERT_TRUE(folder) << folder.error();
    const fs::path path = *folder / "queues.sock";
    auto listener = platform::listen_local(path);
    ASSERT_TRUE(listener) << listener.error();
    const std::wstring name =
        platform::path_from_utf8(platform::pipe_name_for(platform::utf8_of(path))).native();
    // Opening the pipe connects to it; the server's side is taken below.
    HANDLE pipe = ::CreateFileW(name.c_str(), READ_CONTROL | GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The name is worked out here from the path with pipe_name_for, so a listener that used
    // another name would fail at this point.
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << "the pipe is not at the name derived from the path";
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Reading the list needs the READ_CONTROL right asked for when the pipe was opened.
    ASSERT_EQ(::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The last argument turns off the allowance for Wine, which applies to files only; a pipe is
    // held to the strict form there too.
    expect_owner_only(access_list_of(sd, dacl), "the pipe", false);
    // The client side is already connected, so accept finds it waiting and needs no second thread.
    auto served = platform::accept_local(*listener);
    ASSERT_TRUE(served) << served.error();
    EXPECT_TRUE(served->peer_is_same_user());
    ::CloseHandle(pipe);
    served->close();
    listener->close();
    fs::remove_all(*folder);
}

// Reads the name back through the system's own search instead of the library, so that an error
// made in both directions cannot cancel out.
TEST(WindowsNames, Utf16NamesAreStoredAsTheUserWroteThem) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    ASSERT_TRUE(platform::write_private_file(dir / platform::path_from_utf8("报告 🎬.txt"), "1"));
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (dir / L"*.txt").native();
    // The file is the only one in this folder, so the first match must be it.
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ::FindClose(search);
    // The film clapper lies beyond 16 bits and is stored as the pair D83C DFAC; the comparison
    // covers both units.
    EXPECT_EQ(std::wstring(found.cFileName), L"\u62a5\u544a \U0001F3AC.txt");
}

// No call ends the group here. It goes out of scope with the block, and that alone must end the
// parent and the sleeper the parent started.
TEST(WindowsJob, DroppingTheLastCopyOfARunGroupEndsItsProcesses) {
    const test::TempFolder scratch("quevra-platform");
    const fs::path& dir = scratch.path();
    // Outlives the block on purpose: when the processes end, it is because the group was dropped
    // and not because this object was.
    platform::ChildProcesses children;
    long parent = 0, grandchild = 0;
    {
        auto group = platform::RunGroup::create();
        ASSERT_TRUE(group) << group.error();
        const fs::path pid_file = dir / "sleeper.pid";
        auto started =
            children.spawn(platform::self_executable(), {test::kHelperFlag, test::kParent},
                           platform::utf8_of(pid_file) + "\n", *group);
        ASSERT_TRUE(started) << started.error();
        parent = *started;
        const auto line = test::await_line(pid_file, 20s);
        ASSERT_TRUE(line);
        grandchild = std::stol(*line);
        // Shows that the sleeper was running while the group still existed, so its end below is
        // due to the drop.
        EXPECT_TRUE(platform::process_alive(grandchild));
    } // as when the window that started the run dies
    for (const long pid : {parent, grandchild})
        EXPECT_TRUE(wait_until([&] { return !platform::process_alive(pid); }, 10s)) << pid;
}

// The system's own parser is the judge: a list of arguments is joined into one line and split
// again, and must come back unchanged. The list mixes quotes, runs of backslashes before and
// without quotes, blanks, a tab and an empty argument.
TEST(WindowsCommandLine, CommandLineToArgvWReadsBackEveryArgument) {
    const std::vector<std::string> args = {"",           " ",        "plain",       "two words",
                                           "\"",         "\\",       "\\\\",        "a\\b",
                                           "a\\\"b",     "a\\\\\"b", "C:\\dir\\",   "C:\\my dir\\",
                                           "\"quoted\"", "tab\tin",  "婚礼 现场 🎬", "end\\\\"};
    const std::wstring line =
        platform::path_from_utf8(
            platform::windows_command_line("C:\\Program Files\\Quevra\\quevra-worker.exe", args))
            .native();
    int n = 0;
    wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> back;
    // Starts at 1 because entry 0 is the program's path, which is checked on its own below.
    for (int i = 1; i < n; ++i)
        back.push_back(platform::utf8_of(fs::path(parsed[i])));
    EXPECT_EQ(platform::utf8_of(fs::path(parsed[0])),
              "C:\\Program Files\\Quevra\\quevra-worker.exe");
    ::LocalFree(parsed);
    EXPECT_EQ(back, args);
}

// A noted request stays noted for the rest of the program; no other test
// here looks at requests.
TEST(WindowsStopEvent, ASetEventIsAStopRequestAndASecondOneEndsAtOnce) {
    // Comes first, because the event opened below is expected to exist once requests are being
    // caught.
    platform::catch_stop_requests();
    const std::wstring name =
        L"Local\\quevra-uploader-stop-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr) << "no event under the documented name";
    // Only increases are checked, so requests noted earlier would not disturb the result.
    const int before = platform::stop_request_count();
    ASSERT_TRUE(::SetEvent(event));
    // The request is not necessarily noted when SetEvent returns, hence the wait. It also keeps
    // the two requests apart: setting an event that is still set changes nothing, so the first
    // must be counted before the second is sent.
    EXPECT_TRUE(wait_until([&] { return platform::stop_request_count() == before + 1; }, 5s));
    EXPECT_EQ(platform::stop_request(), platform::StopRequest::stop_event);
    ASSERT_TRUE(::SetEvent(event));
    EXPECT_TRUE(wait_until([&] { return platform::stop_request_count() == before + 2; }, 5s));
    ::CloseHandle(event);
}

} // namespace
} // namespace quevra
