#include "core/queueService.h"

#include "common/diagnostics.h"
#include "platform/paths.h"
#include "platform/privateFolder.h"
#include "utils/json.h"
#include "utils/random.h"

#include <openssl/crypto.h>

#include <cstring>

namespace quevra {

namespace fs = std::filesystem;

namespace {

// Frame: op, queue, flags, 4-byte little-endian length, payload. Flags: bit
// 0, a value is present; bit 1, the sender wants no reply (a put whose sender
// goes on at once). The reply uses the same layout; its op is 'K' (ok) or 'E'
// (empty). A connection's requests are served in the order sent, so any
// request that is answered also means every put sent before it is in place.
constexpr char kHello = 'H', kPut = 'P', kTake = 'T', kSize = 'S', kRelease = 'R', kBye = 'B';
// Every queue's size at one instant (reply: 8-byte counts in QueueId order).
constexpr char kSizes = 'Z';
// Run-wide state: is the run stopping, is it paused (reply: 8-byte number 0
// or 1); reserve upload bytes (payload: 8-byte count; reply: 8-byte wait in
// microseconds).
constexpr char kStopping = 'X', kPaused = 'W', kReserve = 'L';
// Records of one file still in the run (payload: its name; reply: 8-byte count).
constexpr char kRecordsOf = 'F';
constexpr char kOk = 'K', kEmpty = 'E';
constexpr std::uint8_t kHasValue = 1, kNoReply = 2;
constexpr std::uint32_t kMaxPayload = 64u * 1024 * 1024;
constexpr std::size_t kHeadSize = 7;

struct Frame {
    char op = 0;
    std::uint8_t queue = 0;
    bool has_value = false;
    std::string payload;
    bool no_reply = false;
};

bool write_frame(platform::Socket& s, const Frame& f) {
    unsigned char head[kHeadSize];
    head[0] = static_cast<unsigned char>(f.op);
    head[1] = f.queue;
    head[2] =
        static_cast<unsigned char>((f.has_value ? kHasValue : 0) | (f.no_reply ? kNoReply : 0));
    const auto n = static_cast<std::uint32_t>(f.payload.size());
    for (int i = 0; i < 4; ++i)
        head[3 + i] = static_cast<unsigned char>(n >> (8 * i));
    std::string buf(reinterpret_cast<char*>(head), sizeof head);
    buf += f.payload;
    return s.send_all(buf.data(), buf.size());
}

void parse_head(const unsigned char* head, Frame& f, std::uint32_t& n) {
    n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(head[3 + i]) << (8 * i);
    f.op = static_cast<char>(head[0]);
    f.queue = head[1];
    f.has_value = head[2] & kHasValue;
    f.no_reply = head[2] & kNoReply;
}

bool read_frame(platform::Socket& s, Frame& f) {
    unsigned char head[kHeadSize];
    if (!s.recv_exact(head, sizeof head)) return false;
    std::uint32_t n = 0;
    parse_head(head, f, n);
    if (n > kMaxPayload) return false;
    f.payload.assign(n, '\0');
    return n == 0 || s.recv_exact(f.payload.data(), n);
}

// The service's side of a connection: reads whatever has arrived at once, so
// that puts sent without waiting cost one read for many.
class FrameReader {
  public:
    explicit FrameReader(platform::Socket& s) : s_(s) {}

    bool next(Frame& f) {
        if (!fill(kHeadSize)) return false;
        std::uint32_t n = 0;
        parse_head(reinterpret_cast<const unsigned char*>(buf_.data() + pos_), f, n);
        if (n > kMaxPayload || !fill(kHeadSize + n)) return false;
        f.payload.assign(buf_, pos_ + kHeadSize, n);
        pos_ += kHeadSize + n;
        return true;
    }

  private:
    // At least `need` unread bytes in the buffer.
    bool fill(std::size_t need) {
        if (buf_.size() - pos_ >= need) return true;
        buf_.erase(0, pos_);
        pos_ = 0;
        while (buf_.size() < need) {
            const std::size_t have = buf_.size();
            buf_.resize(std::max(need, have + kChunk));
            const long k = s_.recv_some(buf_.data() + have, buf_.size() - have);
            buf_.resize(have + static_cast<std::size_t>(std::max(k, 0L)));
            if (k <= 0) return false;
        }
        return true;
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    platform::Socket& s_;
    std::string buf_;
    std::size_t pos_ = 0;
};

bool is_record_queue(QueueId q) {
    return q == QueueId::file_queue || q == QueueId::jobQueue;
}

// Introduction: same user, right token. The worker's identity, or nothing
// for a client that is refused.
std::optional<WorkerIdentity> introduce(platform::Socket& socket, const std::string& token) {
    Frame hello;
    if (!socket.peer_is_same_user() || !read_frame(socket, hello) || hello.op != kHello)
        return std::nullopt;
    auto intro = parse_json(hello.payload);
    const auto given = intro ? intro->string_member("token") : std::nullopt;
    if (!given || given->size() != token.size() ||
        CRYPTO_memcmp(given->data(), token.data(), token.size()) != 0) {
        diag("queue service: refused a client without the right token");
        return std::nullopt;
    }
    WorkerIdentity who;
    who.role = intro->string_member("role").value_or("");
    if (const JsonValue* pid = intro->find("pid"); pid && pid->as_int64())
        who.pid = static_cast<long>(*pid->as_int64());
    if (!write_frame(socket, Frame{kOk, 0, false, {}})) return std::nullopt;
    return who;
}

// Whether the run is stopping or paused, or how long to wait before sending
// some bytes. Nothing for a malformed request.
std::optional<Frame> answer_run_state(QueueStore& store, const Frame& f) {
    std::uint64_t n = 0;
    if (f.op == kStopping) {
        n = store.stopRequested() ? 1 : 0;
    } else if (f.op == kPaused) {
        n = store.paused() ? 1 : 0;
    } else {
        if (f.payload.size() != sizeof n) return std::nullopt;
        std::memcpy(&n, f.payload.data(), sizeof n);
        n = static_cast<std::uint64_t>(store.reserveUpload(n).count());
    }
    return Frame{kOk, 0, true, std::string(reinterpret_cast<const char*>(&n), sizeof n)};
}

// A put, take or size on one queue; `lease` follows the record the worker
// holds. Nothing for a malformed request.
std::optional<Frame> answer_queue(QueueStore& store, Frame& f, std::optional<Lease>& lease) {
    if (f.queue >= kQueueCount) return std::nullopt;
    const auto q = static_cast<QueueId>(f.queue);
    Frame reply{kOk, 0, false, {}};
    if (f.op == kPut) {
        QueueItem item;
        if (f.has_value) item.value = std::move(f.payload);
        if (is_record_queue(q)) lease.reset(); // the record is back in a queue
        store.put(q, std::move(item));
        return reply;
    }
    if (f.op == kTake) {
        auto item = store.take(q);
        if (!item) {
            reply.op = kEmpty;
            return reply;
        }
        if (is_record_queue(q)) lease = Lease{q, *item};
        reply.has_value = item->value.has_value();
        if (item->value) reply.payload = std::move(*item->value);
        return reply;
    }
    if (f.op == kSizes) {
        const QueueSizes sizes = store.sizes().value_or(QueueSizes{});
        for (const std::size_t one : sizes) {
            const std::uint64_t n = one;
            reply.payload.append(reinterpret_cast<const char*>(&n), sizeof n);
        }
        reply.has_value = true;
        return reply;
    }
    if (f.op == kSize) {
        const std::uint64_t n = store.size(q).value_or(0);
        reply.payload.assign(reinterpret_cast<const char*>(&n), sizeof n);
        reply.has_value = true;
        return reply;
    }
    return std::nullopt;
}

Frame number_reply(std::uint64_t n) {
    return Frame{kOk, 0, true, std::string(reinterpret_cast<const char*>(&n), sizeof n)};
}

// Answers a worker's requests until it says goodbye (true), or its
// connection ends or carries a malformed request (false). The record the
// worker holds is kept in `leases` too, for every worker's questions.
bool converse(platform::Socket& socket, QueueStore& store, LeaseBook& leases,
              std::optional<Lease>& lease) {
    FrameReader reader(socket);
    Frame f;
    while (reader.next(f)) {
        if (f.op == kBye) {
            write_frame(socket, Frame{kOk, 0, false, {}});
            return true;
        }
        std::optional<Frame> reply;
        if (f.op == kRelease) {
            lease.reset();
            leases.drop(&lease);
            reply = Frame{kOk, 0, false, {}};
        } else if (f.op == kStopping || f.op == kPaused || f.op == kReserve) {
            reply = answer_run_state(store, f);
        } else if (f.op == kRecordsOf) {
            reply = number_reply(store.recordsOf(f.payload).value_or(0) + leases.of(f.payload));
        } else {
            const bool held = lease.has_value();
            const bool records =
                f.queue < kQueueCount && is_record_queue(static_cast<QueueId>(f.queue));
            reply = answer_queue(store, f, lease);
            if (records && f.op == kTake && lease)
                leases.hold(&lease, lease->item);
            else if (held && !lease)
                leases.drop(&lease);
        }
        if (!reply) return false;
        if (f.no_reply && f.op == kPut) continue;
        if (!write_frame(socket, *reply)) return false;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- server

void LeaseBook::hold(const void* holder, const QueueItem& record) {
    // Kept as text: read only when a watched run asks, not at every take.
    std::lock_guard lock(mu_);
    records_[holder] = record;
}

void LeaseBook::drop(const void* holder) {
    std::lock_guard lock(mu_);
    records_.erase(holder);
}

std::size_t LeaseBook::of(const std::string& file) const {
    std::vector<QueueItem> held;
    {
        std::lock_guard lock(mu_);
        for (const auto& [holder, record] : records_)
            held.push_back(record);
    }
    std::size_t n = 0;
    for (const QueueItem& record : held)
        n += record_file_name(record) == file;
    return n;
}

Expected<std::unique_ptr<QueueServer>> QueueServer::start() {
    std::unique_ptr<QueueServer> server(new QueueServer());
    // Runs that died (killed, a crash) could not remove their folders.
    platform::remove_stale_private_folders("quevra-queues");
    auto folder = platform::make_private_folder("quevra-queues");
    if (!folder) return Error{folder.error()};
    server->folder_ = *folder;
    const fs::path socket_path = *folder / "queues.sock";
    auto listener = platform::listen_local(socket_path);
    if (!listener) {
        fs::remove_all(*folder);
        return Error{listener.error()};
    }
    server->listener_ = std::move(*listener);
    server->address_ = {platform::utf8_of(socket_path), random_hex(32)};
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    return server;
}

QueueServer::~QueueServer() {
    stop();
}

void QueueServer::on_worker_lost(LostHandler handler) {
    std::lock_guard lock(mu_);
    lost_ = std::move(handler);
}

void QueueServer::stop() {
    if (stopping_.exchange(true)) return;
    listener_.shutdown();
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Connection> threads;
    {
        std::lock_guard lock(mu_);
        threads.swap(connections_);
    }
    for (const Connection& c : threads)
        c.waker.wake();
    for (auto& c : threads)
        c.thread.join();
    listener_.close();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void QueueServer::accept_loop() {
    while (!stopping_) {
        auto conn = platform::accept_local(listener_);
        if (!conn) return;
        if (stopping_) return;
        // A window serves many runs: the connections that have ended are
        // joined, outside the lock.
        std::list<Connection> ended;
        {
            std::lock_guard lock(mu_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                const auto next = std::next(it);
                if (*it->done) ended.splice(ended.end(), connections_, it);
                it = next;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            platform::Socket::Waker waker = conn->waker();
            connections_.push_back({std::thread([this, done, s = std::move(*conn)]() mutable {
                                        serve(std::move(s));
                                        *done = true;
                                    }),
                                    done, std::move(waker)});
        }
        for (auto& c : ended)
            c.thread.join();
    }
}

void QueueServer::serve(platform::Socket socket) {
    const auto who = introduce(socket, address_.token);
    if (!who) return;
    std::optional<Lease> lease;
    const bool said_bye = converse(socket, store_, leases_, lease);
    leases_.drop(&lease);
    if (said_bye || stopping_) return;
    LostHandler handler;
    {
        std::lock_guard lock(mu_);
        handler = lost_;
    }
    if (handler) handler(*who, std::move(lease));
}

// ---------------------------------------------------------------- client

Expected<std::unique_ptr<QueueClient>> QueueClient::connect(const QueueAddress& address,
                                                            const WorkerIdentity& me) {
    auto s = platform::connect_local(platform::path_from_utf8(address.socket_path));
    if (!s) return Error{"queue service: " + s.error()};
    JsonWriter hello;
    hello.start_object();
    hello.key("token").string(address.token);
    hello.key("role").string(me.role);
    hello.key("pid").int64(me.pid);
    hello.end_object();
    Frame reply;
    if (!write_frame(*s, Frame{kHello, 0, true, hello.text()}) || !read_frame(*s, reply) ||
        reply.op != kOk)
        return make_error("queue service refused the connection");
    return std::unique_ptr<QueueClient>(new QueueClient(std::move(*s)));
}

QueueClient::~QueueClient() = default;

QueueClient::Reply QueueClient::request(char op, QueueId q, const QueueItem* item) {
    std::lock_guard lock(mu_);
    Reply r;
    Frame out{op, static_cast<std::uint8_t>(q), false, {}};
    if (item && item->value) {
        out.has_value = true;
        out.payload = *item->value;
    }
    Frame in;
    if (!socket_.valid() || !write_frame(socket_, out) || !read_frame(socket_, in)) {
        socket_.close();
        return r;
    }
    r.ok = true;
    r.present = in.op == kOk;
    if (in.has_value) r.item.value = std::move(in.payload);
    if ((op == kSize || op == kStopping || op == kPaused || op == kReserve || op == kRecordsOf) &&
        r.item.value && r.item.value->size() == sizeof r.number)
        std::memcpy(&r.number, r.item.value->data(), sizeof r.number);
    return r;
}

bool QueueClient::put(QueueId q, QueueItem item) {
    // Worker messages are read only by the window, and only after something
    // this worker waited for (a take, a put of a record or token): the sender
    // need not wait for them to land.
    if (q != QueueId::messageQueue) return request(kPut, q, &item).ok;
    std::lock_guard lock(mu_);
    Frame out{kPut, static_cast<std::uint8_t>(q), item.value.has_value(),
              std::move(item.value).value_or(std::string()), true};
    if (socket_.valid() && write_frame(socket_, out)) return true;
    socket_.close();
    return false;
}

std::optional<QueueSizes> QueueClient::sizes() {
    Reply r = request(kSizes, QueueId::messageQueue, nullptr);
    if (!r.ok || !r.item.value || r.item.value->size() != kQueueCount * sizeof(std::uint64_t))
        return std::nullopt;
    QueueSizes n{};
    for (int i = 0; i < kQueueCount; ++i) {
        std::uint64_t one = 0;
        std::memcpy(&one, r.item.value->data() + i * sizeof one, sizeof one);
        n[i] = static_cast<std::size_t>(one);
    }
    return n;
}

std::optional<QueueItem> QueueClient::take(QueueId q) {
    Reply r = request(kTake, q, nullptr);
    if (!r.ok || !r.present) return std::nullopt;
    return std::move(r.item);
}

std::optional<std::size_t> QueueClient::size(QueueId q) {
    Reply r = request(kSize, q, nullptr);
    if (!r.ok) return std::nullopt;
    return static_cast<std::size_t>(r.number);
}

bool QueueClient::stopRequested() {
    Reply r = request(kStopping, QueueId::messageQueue, nullptr);
    return r.ok && r.number == 1;
}

bool QueueClient::paused() {
    Reply r = request(kPaused, QueueId::messageQueue, nullptr);
    return r.ok && r.number == 1;
}

std::chrono::microseconds QueueClient::reserveUpload(std::uint64_t bytes) {
    const QueueItem count{std::string(reinterpret_cast<const char*>(&bytes), sizeof bytes)};
    Reply r = request(kReserve, QueueId::messageQueue, &count);
    return std::chrono::microseconds(r.ok ? static_cast<std::int64_t>(r.number) : 0);
}

void QueueClient::release() {
    request(kRelease, QueueId::messageQueue, nullptr);
}

std::optional<std::size_t> QueueClient::recordsOf(const std::string& file) {
    const QueueItem name{file};
    Reply r = request(kRecordsOf, QueueId::messageQueue, &name);
    if (!r.ok) return std::nullopt;
    return static_cast<std::size_t>(r.number);
}

void QueueClient::bye() {
    request(kBye, QueueId::messageQueue, nullptr);
    std::lock_guard lock(mu_);
    socket_.close();
}

} // namespace quevra
