#pragma once
// Starting and watching the program's own worker processes.

#include "base/expected.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quevra::platform {

// Path of the running executable.
std::filesystem::path self_executable();

inline constexpr long kInheritGroup = -1;
inline constexpr long kNewGroup = 0;

// The child processes one owner starts. A single thread of the owner's reaps
// each as it ends, so none lingers as a zombie; the destructor joins that
// thread without waiting for children still running, which the system reaps
// once the owner has ended.
class ChildProcesses {
  public:
    ChildProcesses() = default;
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;

    // Starts `exe` with `args` and writes `input` to its standard input, which
    // is then closed: parameters travel there rather than on the command line,
    // where other users could read them. `process_group`: kInheritGroup keeps
    // the caller's group, kNewGroup makes the child lead a group of its own
    // (its pid), any other value joins that group; the children a process
    // starts stay in its group, so a run can be ended as one.
    Expected<long> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::string& input, long process_group = kInheritGroup);
    // Children started and not reaped yet.
    std::size_t unreaped() const;

  private:
    void reap_loop();
    void reap_ended();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<long> pids_;
    bool stopping_ = false;
    std::thread reaper_;
};

bool process_alive(long pid);
// Asks the process to end (SIGTERM), or ends it at once (SIGKILL) when `force`.
void terminate_process(long pid, bool force = false);

// Signals every process of a group (SIGTERM, or SIGKILL when `force`).
void terminate_group(long pgid, bool force = false);
// True while a process of the group is alive (zombies do not count).
bool group_alive(long pgid);

// Reads all of standard input (the parameters of a worker).
std::string read_standard_input();

void sleep_ms(long ms);

} // namespace quevra::platform
