#include "support/stop_request.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace quevra::test {

bool request_stop(long pid, StopWay way) {
    if (pid <= 0) return false;
    if (way == StopWay::at_once) {
        const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (!process) return false;
        // The status platform::terminate_process gives (kKilledStatus).
        const bool ended = ::TerminateProcess(process, 143) != 0;
        ::CloseHandle(process);
        return ended;
    }
    const std::wstring name = L"Local\\quevra-uploader-stop-" + std::to_wstring(pid);
    // The program makes its event as its run begins: a request just after
    // its start waits for it a little.
    HANDLE event = nullptr;
    for (int i = 0; i < 100 && !event; ++i) {
        event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!event) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!event) return false;
    const bool set = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return set;
}

int stopped_status(StopWay) {
    // The program reports a stop asked for by its event as SIGTERM's status.
    return 128 + 15;
}

} // namespace quevra::test
