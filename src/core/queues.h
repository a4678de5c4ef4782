#pragma once
// The five shared queues of a run and the operations every process uses on
// them. Items travel by value as text: worker messages, job records (JSON) and
// tokens ("1"). An item may also be empty (no value at all).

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
    // Done with the record last taken from file_queue or jobQueue, without
    // putting it anywhere (finished, or given up).
    virtual void release() {}

    bool put_text(QueueId q, std::string text) { return put(q, QueueItem{std::move(text)}); }
    void clear(QueueId q) {
        while (take(q)) {
        }
    }
};

// The queues themselves, in one process; thread-safe.
class QueueStore : public Queues {
  public:
    bool put(QueueId q, QueueItem item) override;
    std::optional<QueueItem> take(QueueId q) override;
    std::optional<std::size_t> size(QueueId q) override;

  private:
    std::mutex mu_;
    std::deque<QueueItem> queues_[kQueueCount];
};

} // namespace quevra
