#pragma once
// The OSS stand-in as a child process on 127.0.0.1, started on a free port
// and stopped (SIGTERM, then waited for) when the object goes away.

#include <httplib.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace quevra::testing {

struct StandinRecord {
    std::string method, op, key;
    int part = 0;
    std::uint64_t bytes = 0;
    int status = 0;
    std::int64_t startUs = 0, endUs = 0;
    int clientPort = 0;
};

class StandinProcess {
  public:
    // creds: "ID:SECRET:TOKEN[:EXPIRES]" each.
    StandinProcess(const std::filesystem::path& data, const std::vector<std::string>& creds,
                   const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{QUEVRA_OSS_STANDIN, "--port", "0", "--data", data.string()};
        for (const auto& c : creds) {
            args.push_back("--cred");
            args.push_back(c);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start the stand-in");
        }
        out_ = ::fdopen(fds[0], "r");
        char line[256];
        // The first line names the port once the socket listens.
        if (!std::fgets(line, sizeof line, out_) ||
            std::sscanf(line, "listening 127.0.0.1:%d", &port_) != 1) {
            stop();
            throw std::runtime_error("stand-in did not start");
        }
    }
    ~StandinProcess() { stop(); }

    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void faults(const std::string& query) {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Post(("/-/faults?" + query).c_str(), "", "text/plain");
        ASSERT_TRUE(r && r->status == 200);
    }
    void resetRecord() {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Post("/-/reset", "", "text/plain");
        ASSERT_TRUE(r && r->status == 200);
    }
    std::vector<StandinRecord> record();

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

} // namespace quevra::testing
