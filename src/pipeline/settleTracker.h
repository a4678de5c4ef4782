#pragma once
// Which files of a watched folder have stopped changing: a file is settled
// once its size and modification time have stayed the same for the settle
// time, and each file is handed out once per run, so a half-copied file is
// never queued and no file is queued twice.

#include "storage/file_identity.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quevra::pipeline {

class SettleTracker {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SettleTracker(std::chrono::milliseconds settle) : settle_(settle) {}

    // A file seen now in this state; any change starts its wait again. A
    // file already handed out is ignored.
    void seen(const std::string& file, const storage::FileStamp& stamp, Clock::time_point now);
    // Something wrote to it (a change notification): its wait starts again.
    void touched(const std::string& file, Clock::time_point now);
    // The file is no longer there.
    void gone(const std::string& file) { waiting_.erase(file); }
    // A file queued without waiting (the first scan): never handed out.
    void handedOut(const std::string& file) {
        waiting_.erase(file);
        done_.insert(file);
    }

    // Files unchanged for the settle time, each once; handed out from now on.
    std::vector<std::string> settled(Clock::time_point now);
    // A settled file that is still open for writing waits again.
    void stillWriting(const std::string& file, Clock::time_point now);

    std::vector<std::string> waiting() const;
    bool known(const std::string& file) const { return done_.count(file) || waiting_.count(file); }

  private:
    struct Wait {
        storage::FileStamp stamp;
        Clock::time_point since;
    };
    std::chrono::milliseconds settle_;
    std::map<std::string, Wait> waiting_;
    std::set<std::string> done_;
};

} // namespace quevra::pipeline
