#include "platform/signals.h"

#include <csignal>
#include <initializer_list>

namespace quevra::platform {

namespace {

volatile std::sig_atomic_t received = 0;
volatile std::sig_atomic_t count = 0;

extern "C" void note_signal(int sig) {
    received = sig;
    if (count < 1000) count = count + 1;
}

} // namespace

void catch_termination_signals() {
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

int termination_signal() {
    return received;
}

int termination_count() {
    return count;
}

} // namespace quevra::platform
