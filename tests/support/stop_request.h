#pragma once
// Asking a running uploader to stop the way a user or a system does: on Linux
// by its signals; on Windows, where a test has no console to press Ctrl+C in,
// through the stop event every headless run listens to
// (Local\quevra-uploader-stop-<pid>), and by ending the process outright.

namespace quevra::test {

enum class StopWay {
    clean,     // SIGTERM; the stop event
    interrupt, // SIGINT (Ctrl+C); the stop event, which a console's Ctrl+C also becomes
    at_once,   // SIGKILL; TerminateProcess: the process is told nothing
};

// Sends the request to process `pid`. False when it could not be sent.
bool request_stop(long pid, StopWay way);

// The exit status of a run that ended cleanly on `way` (not at_once).
int stopped_status(StopWay way);

} // namespace quevra::test
