#include "pipeline/settleTracker.h"

namespace quevra::pipeline {

void SettleTracker::seen(const std::string& file, const storage::FileStamp& stamp,
                         Clock::time_point now) {
    if (done_.count(file)) return;
    auto it = waiting_.find(file);
    if (it == waiting_.end()) {
        waiting_.emplace(file, Wait{stamp, now});
        return;
    }
    if (it->second.stamp != stamp) it->second = Wait{stamp, now};
}

void SettleTracker::touched(const std::string& file, Clock::time_point now) {
    auto it = waiting_.find(file);
    if (it != waiting_.end()) it->second.since = now;
}

std::vector<std::string> SettleTracker::settled(Clock::time_point now) {
    std::vector<std::string> out;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now - it->second.since < settle_) {
            ++it;
            continue;
        }
        out.push_back(it->first);
        done_.insert(it->first);
        it = waiting_.erase(it);
    }
    return out;
}

void SettleTracker::stillWriting(const std::string& file, Clock::time_point now) {
    done_.erase(file);
    waiting_[file].since = now;
    // Its stamp is refreshed at the next look.
}

std::vector<std::string> SettleTracker::waiting() const {
    std::vector<std::string> out;
    for (const auto& [file, wait] : waiting_)
        out.push_back(file);
    return out;
}

} // namespace quevra::pipeline
