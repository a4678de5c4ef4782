/*
 * Three signals share one handler, which stores the latest request and a tally in two globals that
 * the query functions only read.
 */
#include "platform/signals.h"

#include <csignal>
#include <initializer_list>

namespace quevra::platform {

namespace {

volatile std::sig_atomic_t received = 0; // a StopRequest
volatile std::sig_atomic_t count = 0;

extern "C" void note_signal(int sig) {
    StopRequest r = StopRequest::terminate;
    if (sig == SIGINT) r = StopRequest::interrupt;
    if (sig == SIGHUP) r = StopRequest::hangup;
    received = static_cast<std::sig_atomic_t>(r);
    // Stopping at 1000 keeps repeated signals from overflowing the counter.
    if (count < 1000) count = count + 1;
}

} // namespace

void catch_stop_requests() {
    // The zeroed flags leave out SA_RESTART, so a blocking call may fail with EINTR.
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

StopRequest stop_request() {
    return static_cast<StopRequest>(received);
}

int stop_request_count() {
    return count;
}

} // namespace quevra::platform
