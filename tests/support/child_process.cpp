// The parts of ChildProcess that need no system call, and run_child().

#include "support/child_process.h"

#include <thread>

namespace quevra::test {

bool ChildProcess::read_output(std::chrono::steady_clock::time_point deadline,
                               const std::function<void(std::string_view)>& piece) {
    if (!pending_.empty()) {
        piece(pending_);
        pending_.clear();
    }
    for (;;) {
        const auto some = read_some(deadline);
        if (!some) return false;
        if (some->empty()) return true;
        piece(*some);
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto some = read_some(deadline);
        if (!some || some->empty()) return std::nullopt;
        pending_ += *some;
    }
}

ChildRun run_child(const ChildCommand& command) {
    ChildRun run;
    ChildProcess child;
    ChildStart start;
    start.args = command.args;
    start.env = command.env;
    if (!child.start(start)) {
        run.error = child.error();
        return run;
    }
    run.started = true;
    if (command.started) command.started(child.pid());
    {
        // On a thread of its own: a child may write a pipe's worth of
        // output before it reads its input.
        const std::jthread writer([&] {
            if (!command.input.empty()) child.write_input(command.input);
            child.close_input();
        });
        run.timed_out = !child.read_output(std::chrono::steady_clock::now() + command.limit,
                                           [&](std::string_view piece) {
                                               run.output += piece;
                                               if (command.output) command.output(piece);
                                           });
        // A child stopped at the limit may never read its input: ending it
        // ends the writer's wait.
        if (run.timed_out) child.kill();
    }
    const int status = child.wait();
    run.exit_code = run.timed_out ? -1 : status;
    return run;
}

} // namespace quevra::test
