#pragma once
// The queue service: hosts the five queues in the window process and serves
// them to the worker processes over a local socket in a folder only the user
// can enter. A client must present the service's random token and run as the
// same user. The service also notices a worker that vanishes without saying
// goodbye (a crash, kill -9) and hands what it was holding to a callback.

#include "base/expected.h"
#include "core/queues.h"
#include "platform/localSocket.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quevra {

// What a worker needs to reach the service.
struct QueueAddress {
    std::string socket_path;
    std::string token; // secret: never logged
};

// How a worker introduced itself.
struct WorkerIdentity {
    std::string role; // "createFileList", "mixOperation", "uploadFiles"
    long pid = 0;
};

// A record a worker had taken and not yet put back or released.
struct Lease {
    QueueId from = QueueId::file_queue;
    QueueItem item;
};

// The records workers hold (taken, not yet put back or released), by holder.
class LeaseBook {
  public:
    void hold(const void* holder, const QueueItem& record);
    void drop(const void* holder);
    std::size_t of(const std::string& file) const;

  private:
    mutable std::mutex mu_;
    std::map<const void*, QueueItem> records_;
};

class QueueServer {
  public:
    using LostHandler = std::function<void(const WorkerIdentity&, std::optional<Lease>)>;

    ~QueueServer();

    static Expected<std::unique_ptr<QueueServer>> start();

    const QueueAddress& address() const { return address_; }
    // The queues, for direct use in this process.
    QueueStore& store() { return store_; }

    // Called on the connection's thread when a worker disconnects without its
    // goodbye.
    void on_worker_lost(LostHandler handler);

    void stop();

  private:
    QueueServer() = default;
    void accept_loop();
    void serve(platform::Socket socket);

    QueueStore store_;
    LeaseBook leases_;
    QueueAddress address_;
    std::filesystem::path folder_;
    platform::Socket listener_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        platform::Socket::Waker waker; // ends the connection's wait when the service stops
    };
    std::list<Connection> connections_; // finished ones are joined at the next accept
    LostHandler lost_;
};

// A worker's connection to the service.
class QueueClient : public Queues {
  public:
    static Expected<std::unique_ptr<QueueClient>> connect(const QueueAddress& address,
                                                          const WorkerIdentity& me);
    ~QueueClient() override;

    bool put(QueueId q, QueueItem item) override;
    std::optional<QueueItem> take(QueueId q) override;
    std::optional<std::size_t> size(QueueId q) override;
    std::optional<QueueSizes> sizes() override;
    void release() override;
    std::optional<std::size_t> recordsOf(const std::string& file) override;
    bool stopRequested() override;
    bool paused() override;
    std::chrono::microseconds reserveUpload(std::uint64_t bytes) override;
    // Says goodbye: the worker ended by itself.
    void bye();

  private:
    explicit QueueClient(platform::Socket s) : socket_(std::move(s)) {}
    struct Reply {
        bool ok = false;      // the service answered
        bool present = false; // an item or a value came back
        QueueItem item;
        std::uint64_t number = 0;
    };
    Reply request(char op, QueueId q, const QueueItem* item);

    std::mutex mu_;
    platform::Socket socket_;
};

} // namespace quevra
