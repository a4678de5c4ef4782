#pragma once
// The message pump: takes worker messages off messageQueue and posts each to
// the view's thread, in order, without waiting for it to be handled.

#include "core/queues.h"
#include "utils/monitorThread.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace quevra {

class MessagePump : private MonitorThread {
  public:
    using Post = std::function<void(std::string)>;
    ~MessagePump() override { stop(); }

    void start(Queues& queues, Post post);
    // Goes on until messageQueue is empty, then calls `when_drained` (on the
    // pump's thread, after every message it took has been posted) and ends.
    // Called at once when the pump is not running.
    void finish(std::function<void()> when_drained);
    // Ends the pump and joins its thread. From the pump's own callbacks it
    // only ends the loop: the thread is joined by the next start() or stop()
    // from another thread, or by the destructor.
    void stop() { shutdown(); }
    bool running() const { return running_; }

  private:
    void body() override;

    Queues* queues_ = nullptr;
    Post post_;
    std::mutex mu_;
    std::function<void()> when_drained_;
    std::atomic<bool> running_{false};
};

} // namespace quevra
