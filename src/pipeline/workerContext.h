#pragma once
// What every worker loop works with: the queues, its own process id, and a
// clock it can pause on (tests replace the pause).

#include "core/queues.h"

#include <functional>

namespace quevra::pipeline {

struct WorkerContext {
    Queues& queues;
    long pid = 0;
    std::function<void(long ms)> sleep;

    void post(const std::string& message) const { queues.put_text(QueueId::messageQueue, message); }
    // An empty take leads straight back to the loop test; a short back-off
    // keeps that polling from burning a processor.
    void idle() const { sleep(kIdleBackoffMs); }

    static constexpr long kIdleBackoffMs = 10;
};

// The default pause: the platform's sleep.
std::function<void(long ms)> real_sleep();

} // namespace quevra::pipeline
