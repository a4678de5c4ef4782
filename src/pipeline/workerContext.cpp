/*
 * Wraps the platform's millisecond sleep as a callable for WorkerContext.
 */
#include "pipeline/workerContext.h"

#include "platform/process.h"

namespace quevra::pipeline {

std::function<void(long ms)> real_sleep() {
    return [](long ms) { platform::sleep_ms(ms); };
}

} // namespace quevra::pipeline
