#pragma once
// The five shared queues of a run and the operations every process uses on
// them. Items travel by value as text: worker messages, job records (JSON) and
// tokens ("1"). An item may also be empty (no value at all).

#include "core/uploadRateLimiter.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quevra {

enum class QueueId : std::uint8_t {
    messageQueue = 0,
    jobQueue = 1,
    preQueue = 2,
    file_queue = 3,
    upLoadThreadQueue = 4,
};
inline constexpr int kQueueCount = 5;
const char* queue_name(QueueId q);

// The sizes of all queues, by QueueId.
using QueueSizes = std::array<std::size_t, kQueueCount>;

struct QueueItem {
    std::optional<std::string> value; // nullopt: an empty item
    bool operator==(const QueueItem&) const = default;
};

inline constexpr const char* kToken = "1";

class Queues {
  public:
    virtual ~Queues() = default;
    // False when the queue service cannot be reached.
    virtual bool put(QueueId q, QueueItem item) = 0;
    // Never waits: nullopt when the queue is empty (or unreachable).
    virtual std::optional<QueueItem> take(QueueId q) = 0;
    // nullopt when the queue service cannot be reached.
    virtual std::optional<std::size_t> size(QueueId q) = 0;
    // Every size, read at one instant. nullopt when the queue service cannot
    // be reached.
    virtual std::optional<QueueSizes> sizes() = 0;
    // Done with the record last taken from file_queue or jobQueue, without
    // putting it anywhere (finished, or given up).
    virtual void release() {}
    // Records of the file named `file` still in the run: waiting on
    // file_queue or jobQueue, or held by a worker. nullopt when the queue
    // service cannot be reached.
    virtual std::optional<std::size_t> recordsOf(const std::string& file) = 0;

    // The run is stopping: no new record is taken, and records put on
    // file_queue or jobQueue are dropped (the next run finds their files
    // again). A worker that cannot reach the service sees no stop: it ends
    // with the service anyway.
    virtual bool stopRequested() { return false; }
    // The run is paused: upload workers send no part and take no record until
    // it is resumed; preparation goes on. Unreachable: not paused.
    virtual bool paused() { return false; }
    // Upload bytes about to be sent: how long the sender waits first so that
    // the whole run keeps to its rate limit.
    virtual std::chrono::microseconds reserveUpload(std::uint64_t /*bytes*/) { return {}; }

    // The host's side (the queues themselves; a worker's client ignores them).
    // Stops the run's work: file_queue and jobQueue are emptied at once and
    // stay closed to records until openWork(), which also ends a pause.
    virtual void stopWork() {}
    virtual void openWork() {}
    // Bytes per second for the run's uploads; 0: unlimited.
    virtual void setUploadLimit(std::uint64_t /*bytesPerSecond*/) {}
    virtual void setPaused(bool /*paused*/) {}

    bool put_text(QueueId q, std::string text) { return put(q, QueueItem{std::move(text)}); }
    void clear(QueueId q) {
        while (take(q)) {
        }
    }
};

// The fileName of a job record's text; empty for anything else.
std::string record_file_name(const QueueItem& item);

// The queues themselves, in one process; thread-safe.
class QueueStore : public Queues {
  public:
    bool put(QueueId q, QueueItem item) override;
    std::optional<QueueItem> take(QueueId q) override;
    std::optional<std::size_t> size(QueueId q) override;
    std::optional<QueueSizes> sizes() override;
    // Those waiting on the queues; the service adds those its clients hold.
    std::optional<std::size_t> recordsOf(const std::string& file) override;
    bool stopRequested() override;
    bool paused() override;
    std::chrono::microseconds reserveUpload(std::uint64_t bytes) override;

    void stopWork() override;
    void openWork() override;
    void setUploadLimit(std::uint64_t bytesPerSecond) override { limiter_.setRate(bytesPerSecond); }
    void setPaused(bool paused) override;

  private:
    std::mutex mu_;
    std::deque<QueueItem> queues_[kQueueCount];
    bool stopped_ = false;
    bool paused_ = false;
    UploadRateLimiter limiter_;
};

} // namespace quevra
