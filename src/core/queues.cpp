/*
 * Keeps the queues in memory behind one mutex, with items added at the back and taken from the
 * front. Stopping the work empties the two record queues and makes later record puts vanish until
 * openWork, while the other queues go on as before. Upload reservations go straight to the
 * limiter, without this mutex.
 */
#include "core/queues.h"

#include "utils/json.h"

#include <vector>

namespace quevra {

const char* queue_name(QueueId q) {
    switch (q) {
    case QueueId::messageQueue:
        return "messageQueue";
    case QueueId::jobQueue:
        return "jobQueue";
    case QueueId::preQueue:
        return "preQueue";
    case QueueId::file_queue:
        return "file_queue";
    case QueueId::upLoadThreadQueue:
        return "upLoadThreadQueue";
    }
    return "?";
}

namespace {
bool is_record_queue(QueueId q) {
    return q == QueueId::file_queue || q == QueueId::jobQueue;
}
} // namespace

bool QueueStore::put(QueueId q, QueueItem item) {
    std::lock_guard lock(mu_);
    // A record put after the stop is dropped yet reported as accepted, so the record queues stay
    // empty while messages still get through.
    if (stopped_ && is_record_queue(q)) return true;
    queues_[static_cast<int>(q)].push_back(std::move(item));
    return true;
}

std::optional<QueueItem> QueueStore::take(QueueId q) {
    std::lock_guard lock(mu_);
    auto& d = queues_[static_cast<int>(q)];
    if (d.empty()) return std::nullopt;
    QueueItem item = std::move(d.front());
    d.pop_front();
    return item;
}

std::optional<std::size_t> QueueStore::size(QueueId q) {
    std::lock_guard lock(mu_);
    return queues_[static_cast<int>(q)].size();
}

// One lock hold covers every count, so they belong to the same instant, which separate size calls
// would not ensure.
std::optional<QueueSizes> QueueStore::sizes() {
    std::lock_guard lock(mu_);
    QueueSizes n{};
    for (int i = 0; i < kQueueCount; ++i)
        n[i] = queues_[i].size();
    return n;
}

// An item without a value, with unreadable JSON or with no fileName string gives an empty name.
std::string record_file_name(const QueueItem& item) {
    if (!item.value) return {};
    auto json = parse_json(*item.value);
    if (!json || !json->is_object()) return {};
    return json->string_member("fileName").value_or(std::string());
}

std::optional<std::size_t> QueueStore::recordsOf(const std::string& file) {
    // Records are copied under the lock and parsed after it, so JSON work does not hold up puts
    // and takes.
    std::vector<QueueItem> waiting;
    {
        std::lock_guard lock(mu_);
        for (QueueId q : {QueueId::file_queue, QueueId::jobQueue})
            for (const QueueItem& item : queues_[static_cast<int>(q)])
                waiting.push_back(item);
    }
    std::size_t n = 0;
    for (const QueueItem& item : waiting)
        n += record_file_name(item) == file;
    return n;
}

bool QueueStore::stopRequested() {
    std::lock_guard lock(mu_);
    return stopped_;
}

bool QueueStore::paused() {
    std::lock_guard lock(mu_);
    return paused_;
}

void QueueStore::setPaused(bool paused) {
    std::lock_guard lock(mu_);
    paused_ = paused;
}

std::chrono::microseconds QueueStore::reserveUpload(std::uint64_t bytes) {
    return limiter_.reserve(bytes);
}

void QueueStore::stopWork() {
    // The flag and both clears share one lock hold, so no put can leave a record behind.
    std::lock_guard lock(mu_);
    stopped_ = true;
    queues_[static_cast<int>(QueueId::file_queue)].clear();
    queues_[static_cast<int>(QueueId::jobQueue)].clear();
}

void QueueStore::openWork() {
    std::lock_guard lock(mu_);
    stopped_ = false;
    paused_ = false; // a run starts unpaused
}

} // namespace quevra
