/*
 * Keeps each file in at most one of two maps: waiting_, with its last stamp and the start of its
 * wait, or done_, with the stamp it was handed out in. settled() moves files from the first to the
 * second; a differing stamp or stillWriting() moves them back.
 */
#include "pipeline/settleTracker.h"

namespace quevra::pipeline {

void SettleTracker::seen(const std::string& file, const storage::FileStamp& stamp,
                         Clock::time_point now) {
    if (const auto handed = done_.find(file); handed != done_.end()) {
        if (handed->second == stamp) return;
        // Changed after it was queued: its new content settles like a new file.
        done_.erase(handed);
        // This mark outlives settled() and stillWriting(); only forgetAgain() or gone() clears it.
        again_.insert(file);
        waiting_[file] = Wait{stamp, now};
        return;
    }
    auto it = waiting_.find(file);
    if (it == waiting_.end()) {
        waiting_.emplace(file, Wait{stamp, now});
        return;
    }
    // An unchanged stamp leaves the start alone, or repeated looks would keep the file from ever
    // settling.
    if (it->second.stamp != stamp) it->second = Wait{stamp, now};
}

void SettleTracker::touched(const std::string& file, Clock::time_point now) {
    auto it = waiting_.find(file);
    if (it != waiting_.end()) it->second.since = now;
}

std::vector<std::string> SettleTracker::settled(Clock::time_point now) {
    std::vector<std::string> out;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // With 10 s to settle and a wait begun at 100 s, the file stays at 109 s and leaves at 110
        // s.
        if (now - it->second.since < settle_) {
            ++it;
            continue;
        }
        out.push_back(it->first);
        done_[it->first] = it->second.stamp;
        it = waiting_.erase(it);
    }
    return out;
}

void SettleTracker::stillWriting(const std::string& file, Clock::time_point now) {
    const auto handed = done_.find(file);
    const storage::FileStamp stamp = handed != done_.end() ? handed->second : storage::FileStamp{};
    // The stamp is copied out first, since erasing invalidates the iterator.
    if (handed != done_.end()) done_.erase(handed);
    // Its stamp is refreshed at the next look.
    waiting_[file] = Wait{stamp, now};
}

std::optional<storage::FileStamp> SettleTracker::handedOutAs(const std::string& file) const {
    const auto it = done_.find(file);
    if (it == done_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SettleTracker::waiting() const {
    std::vector<std::string> out;
    for (const auto& [file, wait] : waiting_)
        out.push_back(file);
    return out;
}

std::vector<std::string> SettleTracker::handedOutFiles() const {
    std::vector<std::string> out;
    for (const auto& [file, stamp] : done_)
        out.push_back(file);
    return out;
}

} // namespace quevra::pipeline
