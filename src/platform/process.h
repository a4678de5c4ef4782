#pragma once
// Starting and watching the program's own worker processes.

#include "base/expected.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quevra::platform {

// Path of the running executable.
std::filesystem::path self_executable();

// The processes of one run, ended as one: every process started into the
// group and every process those start in turn. A process group on Linux, led
// by the first process started into it; a Job Object on Windows, which also
// ends its processes when the last copy of the group is dropped (a window
// that dies takes its run along). Copies refer to the same group.
class RunGroup {
  public:
    // A group without processes yet.
    static Expected<RunGroup> create();

    // The id of the first process started into the group (on Linux the
    // group's id); 0 before that.
    long id() const;
    // True while a process of the group is alive (zombies do not count).
    bool alive() const;
    // Asks every process of the group to end (SIGTERM), or ends them at once
    // (SIGKILL) when `force`. Windows has no request a worker would hear:
    // there both end the processes at once, which is what SIGTERM does to a
    // worker (none handles it).
    void terminate(bool force = false) const;

    struct State; // the system's handle on the group

  private:
    friend class ChildProcesses;
    explicit RunGroup(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The child processes one owner starts. A single thread of the owner's reaps
// each as it ends (on Linux so none lingers as a zombie, on Windows to let go
// of its handle); the destructor joins that thread without waiting for
// children still running, which the system reaps once the owner has ended.
class ChildProcesses {
  public:
    ChildProcesses();
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;

    // Starts `exe` with `args` and writes `input` to its standard input, which
    // is then closed: parameters travel there rather than on the command line,
    // where other users could read them. The child stays in the caller's run
    // group, if any.
    Expected<long> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::string& input);
    // The same, the child joining `group`. Start into a new group once at a
    // time: the first start founds it.
    Expected<long> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::string& input, const RunGroup& group);
    // Children started and not reaped yet.
    std::size_t unreaped() const;

    struct Child; // a started child as the system knows it

  private:
    Expected<long> start(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::string& input, const RunGroup* group);
    void reap_loop();
    void reap_ended();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Child>> children_;
    bool stopping_ = false;
    std::thread reaper_;
};

bool process_alive(long pid);
// Asks the process to end (SIGTERM), or ends it at once (SIGKILL) when
// `force`; on Windows both end it at once.
void terminate_process(long pid, bool force = false);

// Reads all of standard input (the parameters of a worker).
std::string read_standard_input();

void sleep_ms(long ms);

// The command line that makes a Windows program's CommandLineToArgvW (and
// its C runtime) read back `program` and then `args` exactly. Plain text
// work, the same on every system.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

} // namespace quevra::platform
