#include "platform/signals.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace quevra::platform {

namespace {

std::atomic<int> received{0}; // a StopRequest
std::atomic<int> count{0};

void note(StopRequest request, int count_at_least) {
    received = static_cast<int>(request);
    int seen = count.load();
    while (seen < 1000 && !count.compare_exchange_weak(seen, std::max(seen + 1, count_at_least))) {
    }
}

// Windows ends the process once the handler of a closing console returns,
// and after about five seconds if it does not: the request counts as a
// second one (an end at once), and the handler holds the process open for
// most of the time it is given, while the program ends its run. It ends
// earlier when the program's main thread is done.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        note(StopRequest::interrupt, 0);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        note(StopRequest::console_close, 2);
        ::Sleep(kCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

VOID CALLBACK on_stop_event(PVOID, BOOLEAN timed_out) {
    if (!timed_out) note(StopRequest::stop_event, 0);
}

} // namespace

// Besides the console's keys, a script (or a service manager, or a test)
// without a console asks the program to stop by setting the auto-reset event
// named
//     Local\quevra-uploader-stop-<the program's process id>
// in the user's session; setting it a second time ends the run at once, as a
// second Ctrl+C does. Its default access list admits the user, SYSTEM and the
// Administrators only. The system's thread pool waits on it, so no thread of
// ours lingers unjoined.
void catch_stop_requests() {
    static const bool installed = [] {
        // A program started with Ctrl+C turned off (a new process group)
        // takes it back: the run's own stop is what it is for.
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
        const std::wstring name =
            L"Local\\quevra-uploader-stop-" + std::to_wstring(::GetCurrentProcessId());
        // Both the event and the wait stay for the life of the process.
        const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        HANDLE wait = nullptr;
        if (event)
            ::RegisterWaitForSingleObject(&wait, event, on_stop_event, nullptr, INFINITE,
                                          WT_EXECUTEDEFAULT);
        return true;
    }();
    (void)installed;
}

StopRequest stop_request() {
    return static_cast<StopRequest>(received.load());
}

int stop_request_count() {
    return count.load();
}

} // namespace quevra::platform
