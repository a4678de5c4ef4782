#pragma once
// Child processes of a benchmark: programs run to completion with their
// output, CPU time and peak memory, and servers that announce their port and
// are stopped by process id.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quevra::bench {

struct Finished {
    int exitCode = -1;  // -1: did not exit normally
    std::string output; // standard output; standard error passes through
    rusage usage{};     // the child's own CPU time and peak resident set
    double wallSeconds = 0;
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
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

double cpu_ms(const rusage& u);
double peak_mib(const rusage& u);

} // namespace quevra::bench
