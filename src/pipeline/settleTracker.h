#pragma once
// Which files of a watched folder have stopped changing: a file is settled
// once its size and modification time have stayed the same for the settle
// time, so a half-copied file is never queued. Each content is handed out
// once per run: a file handed out is watched on, and a later change of its
// size or time makes it wait again as new content.

#include "storage/file_identity.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quevra::pipeline {

class SettleTracker {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SettleTracker(std::chrono::milliseconds settle) : settle_(settle) {}

    // A file seen now in this state; any change starts its wait again. A file
    // handed out in another state waits again as new content.
    void seen(const std::string& file, const storage::FileStamp& stamp, Clock::time_point now);
    // Something wrote to it (a change notification): its wait starts again.
    void touched(const std::string& file, Clock::time_point now);
    // The file is no longer there.
    void gone(const std::string& file) {
        waiting_.erase(file);
        again_.erase(file);
    }
    // A file queued without waiting (the first scan), in this state.
    void handedOut(const std::string& file, const storage::FileStamp& stamp) {
        waiting_.erase(file);
        done_[file] = stamp;
    }

    // Files unchanged for the settle time, each once; handed out from now on.
    std::vector<std::string> settled(Clock::time_point now);
    // A settled file that cannot be queued yet (still open for writing, or its
    // earlier content still in the run) waits again.
    void stillWriting(const std::string& file, Clock::time_point now);

    // The state a file was handed out in.
    std::optional<storage::FileStamp> handedOutAs(const std::string& file) const;
    // Whether a settled file is new content of a file handed out before; true
    // until forgetAgain() once that content is queued.
    bool again(const std::string& file) const { return again_.count(file) > 0; }
    void forgetAgain(const std::string& file) { again_.erase(file); }

    std::vector<std::string> waiting() const;
    std::vector<std::string> handedOutFiles() const;
    bool known(const std::string& file) const { return done_.count(file) || waiting_.count(file); }

  private:
    struct Wait {
        storage::FileStamp stamp;
        Clock::time_point since;
    };
    std::chrono::milliseconds settle_;
    std::map<std::string, Wait> waiting_;
    std::map<std::string, storage::FileStamp> done_;
    std::set<std::string> again_;
};

} // namespace quevra::pipeline
