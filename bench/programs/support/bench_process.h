#pragma once
// Child processes of a benchmark: programs run to completion with their
// output, CPU time and peak memory, and servers that announce their port and
// are stopped by process id. Both are the tests' ChildProcess
// (tests/support/child_process.h) with what a benchmark reads of it.

#include "support/child_process.h"

#include <string>
#include <vector>

namespace quevra::bench {

struct Finished {
    int exitCode = -1;      // -1: did not exit normally
    std::string output;     // standard output; standard error passes through
    test::ChildUsage usage; // the child's own CPU time and peak resident set
};

struct RunOptions {
    std::vector<std::string> env; // NAME=VALUE, added or replacing
    std::string input;            // written to standard input, which is then closed
};

Finished run(const std::vector<std::string>& args, const RunOptions& options = {});

// A program that prints "listening 127.0.0.1:PORT" on standard output once it
// serves; SIGTERM ends it.
class Server {
  public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start(const std::vector<std::string>& args);
    int port() const { return port_; }

  private:
    test::ChildProcess child_;
    int port_ = 0;
};

} // namespace quevra::bench
