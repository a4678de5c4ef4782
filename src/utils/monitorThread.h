#pragma once
// A thread that loops while its switch is set, with a wait that shutdown()
// can cut short. The thread is always joined, never detached.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quevra {

class MonitorThread {
  public:
    virtual ~MonitorThread();
    // Sets the switch and starts the thread; a thread of the previous run that
    // is still finishing its last cycle is cut short first.
    void start();
    // Clears the switch: the thread finishes its cycle and ends by itself.
    void stop() { loop_ = false; }
    // Clears the switch, cuts any wait short and joins: nothing is posted after
    // it returns. Called from the thread itself (a callback of body()), it
    // only clears the switch and cuts waits short; the thread ends when body()
    // returns and is joined by the next start(), shutdown() or the owner's
    // destructor.
    void shutdown();
    bool looping() const { return loop_; }

  protected:
    // False when shutdown() interrupted the wait.
    bool wait_ms(long ms);
    bool aborted() const { return abort_; }
    bool on_own_thread() const { return thread_.get_id() == std::this_thread::get_id(); }
    virtual void body() = 0;
    std::atomic<bool> loop_{false};

  private:
    std::atomic<bool> abort_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
};

} // namespace quevra
