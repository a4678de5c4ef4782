#include "bench_process.h"

#include <chrono>
#include <cstdio>

namespace quevra::bench {

namespace {

// Longer than any benchmark's run: a child that hangs is stopped, not waited for.
constexpr auto kLimit = std::chrono::hours(2);

} // namespace

Finished run(const std::vector<std::string>& args, const RunOptions& options) {
    Finished done;
    test::ChildProcess child;
    test::ChildStart start;
    start.args = args;
    start.env = options.env;
    start.error_passes_through = true;
    if (!child.start(start)) {
        std::fprintf(stderr, "%s\n", child.error().c_str());
        return done;
    }
    // Small enough for the pipe: the child reads it whenever it likes.
    if (!options.input.empty() && !child.write_input(options.input))
        std::fprintf(stderr, "cannot write to %s\n", args.front().c_str());
    child.close_input();
    if (!child.read_output(std::chrono::steady_clock::now() + kLimit,
                           [&](std::string_view piece) { done.output += piece; }))
        child.kill();
    done.exitCode = child.wait();
    done.usage = child.usage();
    return done;
}

Server::~Server() {
    child_.terminate();
}

bool Server::start(const std::vector<std::string>& args) {
    test::ChildStart start;
    start.args = args;
    start.error_passes_through = true;
    if (!child_.start(start)) return false;
    child_.close_input();
    const auto line = child_.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    return line && std::sscanf(line->c_str(), "listening 127.0.0.1:%d", &port_) == 1;
}

} // namespace quevra::bench
