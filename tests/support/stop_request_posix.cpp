/*
 * Maps each way of stopping to one signal, used both to send it and to work out the expected exit
 * status.
 */
#include "support/stop_request.h"

#include <csignal>

namespace quevra::test {

namespace {

int signal_of(StopWay way) {
    switch (way) {
    case StopWay::clean:
        return SIGTERM;
    case StopWay::interrupt:
        return SIGINT;
    case StopWay::at_once:
        return SIGKILL;
    }
    return SIGTERM;
}

} // namespace

bool request_stop(long pid, StopWay way) {
    // kill() takes 0 and negative ids as process groups, so only a positive one reaches it.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), signal_of(way)) == 0;
}

int stopped_status(StopWay way) {
    // The shell's convention for a signal: SIGTERM, 15, gives 143 and SIGINT, 2, gives 130.
    return 128 + signal_of(way);
}

} // namespace quevra::test
