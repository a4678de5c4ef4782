#pragma once
// Requests to end the program, noted instead of ending the process at once,
// so that it can end its run's processes first. On Linux they are the
// signals SIGINT, SIGTERM and SIGHUP; on Windows the console's Ctrl+C,
// Ctrl+Break and close, and a named event a script can set.

namespace quevra::platform {

enum class StopRequest {
    none,
    interrupt,     // SIGINT; Ctrl+C or Ctrl+Break at the console on Windows
    terminate,     // SIGTERM
    hangup,        // SIGHUP: the terminal went away
    console_close, // Windows: the console window is closing
    stop_event,    // Windows: a script set the stop event
};

// From now on a request to end is only noted.
void catch_stop_requests();

// The latest request that arrived, or none.
StopRequest stop_request();
// How many requests arrived: a first one asks for a clean stop, a second one
// for an end at once.
int stop_request_count();

} // namespace quevra::platform
