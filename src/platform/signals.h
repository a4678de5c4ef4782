#pragma once
// Requests to end the program (SIGTERM, SIGINT, SIGHUP on Linux), noted
// instead of ending the process at once, so that it can end its run's
// processes first.

namespace quevra::platform {

// From now on a termination request is only noted.
void catch_termination_signals();

// The request that arrived (its signal number), or 0 while none did.
int termination_signal();
// How many requests arrived: a first one asks for a clean stop, a second one
// for an end at once.
int termination_count();

} // namespace quevra::platform
