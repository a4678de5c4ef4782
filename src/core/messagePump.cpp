#include "core/messagePump.h"

#include "platform/process.h"

namespace quevra {

void MessagePump::start(Queues& queues, Post post) {
    stop();
    loop_ = true;
    running_ = true;
    thread_ = std::thread([this, &queues, post = std::move(post)] {
        while (loop_) {
            const auto n = queues.size(QueueId::messageQueue);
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
                platform::sleep_ms(5); // nothing waiting: do not spin
                continue;
            }
            if (auto item = queues.take(QueueId::messageQueue))
                post(item->value.value_or(std::string()));
        }
        running_ = false;
    });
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

void MessagePump::stop() {
    loop_ = false;
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

} // namespace quevra
