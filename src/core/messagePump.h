#pragma once
// The message pump: takes worker messages off messageQueue and posts each to
// the view's thread, in order, without waiting for it to be handled.

#include "core/queues.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace quevra {

class MessagePump {
  public:
    using Post = std::function<void(std::string)>;
    ~MessagePump() { stop(); }

    void start(Queues& queues, Post post);
    // Goes on until messageQueue is empty, then calls `when_drained` (on the
    // pump's thread, after every message it took has been posted) and ends.
    // Called at once when the pump is not running.
    void finish(std::function<void()> when_drained);
    // Clears the switch; the thread ends at its next test of it.
    void stop();
    bool running() const { return running_; }

  private:
    std::mutex mu_;
    std::function<void()> when_drained_;
    std::atomic<bool> loop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace quevra
