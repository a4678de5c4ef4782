#include "utils/monitorThread.h"

#include <chrono>

namespace quevra {

MonitorThread::~MonitorThread() {
    // Subclasses shut down in their own destructors, while body() is valid.
}

void MonitorThread::start() {
    shutdown();
    abort_ = false;
    loop_ = true;
    thread_ = std::thread([this] { body(); });
}

void MonitorThread::shutdown() {
    {
        std::lock_guard lock(mu_);
        loop_ = false;
        abort_ = true;
    }
    cv_.notify_all();
    // Joining itself would deadlock: the thread ends once body() returns.
    if (thread_.joinable() && !on_own_thread()) thread_.join();
}

bool MonitorThread::wait_ms(long ms) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return abort_.load(); });
}

} // namespace quevra
