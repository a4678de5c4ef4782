#include "core/messagePump.h"

namespace quevra {

void MessagePump::start(Queues& queues, Post post) {
    // The previous thread reads the members being replaced.
    shutdown();
    queues_ = &queues;
    post_ = std::move(post);
    running_ = true;
    MonitorThread::start();
}

void MessagePump::body() {
    while (loop_) {
        const auto n = queues_->size(QueueId::messageQueue);
        if (!n) break; // the queue service is gone
        if (*n == 0) {
            std::function<void()> drained;
            {
                std::lock_guard lock(mu_);
                drained.swap(when_drained_);
            }
            if (drained) {
                drained();
                break;
            }
            if (!wait_ms(5)) break; // nothing waiting: do not spin
            continue;
        }
        if (auto item = queues_->take(QueueId::messageQueue))
            post_(item->value.value_or(std::string()));
    }
    std::function<void()> drained;
    {
        std::lock_guard lock(mu_);
        running_ = false;
        drained.swap(when_drained_);
    }
    // The queue service went away with an end pending: nothing more can come.
    if (drained && loop_) drained();
}

void MessagePump::finish(std::function<void()> when_drained) {
    {
        std::lock_guard lock(mu_);
        if (running_) {
            when_drained_ = std::move(when_drained);
            return;
        }
    }
    when_drained();
}

} // namespace quevra
