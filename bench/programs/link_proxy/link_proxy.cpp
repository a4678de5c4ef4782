// link_proxy: a TCP relay on loopback that behaves like a venue's uplink, for
// benchmarks (this machine's kernel has no netem). Every byte takes half the
// round trip to cross, a new connection first pays one round trip for its
// handshake, and each direction is one link shared by all connections: bytes
// leave it one after another at the link's rate, paced chunk by chunk, so no
// burst gets through faster than the rate.
//
//   link_proxy --target PORT [--rtt-ms 40] [--mbit 100]
//       relays 127.0.0.1:PORT; prints "listening 127.0.0.1:N" once ready and
//       runs until SIGTERM.
//   link_proxy --check [--rtt-ms 40] [--mbit 100]
//       relays to an echo and sink server of its own and measures what the
//       link gives: round trip, throughput each way, largest 10 ms burst.
//
// Both legs are loopback TCP, so the link is shaped above TCP: the sender's
// congestion window and slow start are not those of a real long link, and
// there is no TLS handshake. What it does model is what request-response
// traffic over such a link pays: a round trip per exchange, a round trip per
// new connection, and one shared rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kChunk = 16 * 1024; // 1.3 ms at 100 Mbit/s

struct Shape {
    double rttSeconds = 0.040;
    double bytesPerSecond = 100e6 / 8;
    Clock::duration oneWay() const {
        return std::chrono::duration_cast<Clock::duration>(Seconds(rttSeconds / 2));
    }
    Clock::duration rtt() const {
        return std::chrono::duration_cast<Clock::duration>(Seconds(rttSeconds));
    }
    // Bytes one connection may hold in the relay: what is on the wire one way
    // plus a small queue at the bottleneck. Beyond that the relay stops
    // reading, and TCP pushes back on the sender.
    std::size_t window() const {
        return static_cast<std::size_t>(bytesPerSecond * rttSeconds / 2) + 8 * kChunk;
    }
};

// One direction of the link. A chunk leaves when the link has finished the
// previous one, never before it was read: a token bucket one chunk deep.
class Link {
  public:
    explicit Link(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}
    // When the last byte of `bytes` read at `readAt` has left.
    Clock::time_point leave(std::size_t bytes, Clock::time_point readAt) {
        std::lock_guard lock(mu_);
        free_ = std::max(free_, readAt) + std::chrono::duration_cast<Clock::duration>(Seconds(
                                              static_cast<double>(bytes) / bytesPerSecond_));
        return free_;
    }

  private:
    std::mutex mu_;
    Clock::time_point free_{};
    double bytesPerSecond_;
};

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

timespec to_timespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Carries one direction of one connection across the link until its sender
// ends; a receiver that went away ends both directions.
void pump(int from, int to, Link& link, const Shape& shape, Clock::time_point notBefore) {
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes;
    };
    std::deque<Chunk> wire;
    std::size_t held = 0;
    bool ended = false;
    const std::size_t window = shape.window();
    for (;;) {
        auto now = Clock::now();
        while (!wire.empty() && wire.front().due <= now) {
            if (!send_all(to, wire.front().bytes.data(), wire.front().bytes.size())) {
                ::shutdown(from, SHUT_RDWR);
                ::shutdown(to, SHUT_RDWR);
                return;
            }
            held -= wire.front().bytes.size();
            wire.pop_front();
            now = Clock::now();
        }
        if (ended && wire.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        pollfd p{from, POLLIN, 0};
        const nfds_t watch = (!ended && held < window) ? 1 : 0;
        timespec wait{};
        timespec* until = nullptr;
        if (!wire.empty()) {
            wait = to_timespec(wire.front().due - now);
            until = &wait;
        }
        const int ready = ::ppoll(&p, watch, until, nullptr);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0 || watch == 0) continue;
        std::vector<char> bytes(std::min(kChunk, window - held));
        const ssize_t n = ::read(from, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            continue;
        }
        bytes.resize(static_cast<std::size_t>(n));
        const Clock::time_point due =
            link.leave(bytes.size(), std::max(Clock::now(), notBefore)) + shape.oneWay();
        held += bytes.size();
        wire.push_back({due, std::move(bytes)});
    }
}

int listen_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted sockets inherit it: a loopback receive buffer would otherwise
    // grow to megabytes and hide a queue in front of the link.
    const int buffer = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct Relay {
    Shape shape;
    int targetPort = 0;
    Link up;
    Link down;

    Relay(Shape s, int target)
        : shape(s), targetPort(target), up(s.bytesPerSecond), down(s.bytesPerSecond) {}

    void serve(int listener) {
        for (;;) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // The client's first bytes leave once its handshake would have
            // crossed the link and back.
            const Clock::time_point open = Clock::now() + shape.rtt();
            std::thread([this, client, open] {
                const int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                const int server = connect_loopback(targetPort);
                if (server < 0) {
                    ::close(client);
                    return;
                }
                std::thread back([&] { pump(server, client, down, shape, open); });
                pump(client, server, up, shape, open);
                back.join();
                ::close(server);
                ::close(client);
            }).detach();
        }
    }
};

// ---- --check: the link measured against a server of its own ----

bool recv_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// 'p': answers 'p'. 'u' + 8-byte count: reads that many bytes, answers 'k'.
// 'd' + 8-byte count: sends that many bytes.
void check_server(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread([fd] {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> buf(1 << 16);
            char op = 0;
            while (recv_all(fd, &op, 1)) {
                if (op == 'p') {
                    if (!send_all(fd, "p", 1)) break;
                    continue;
                }
                std::uint64_t count = 0;
                if (!recv_all(fd, reinterpret_cast<char*>(&count), sizeof count)) break;
                bool ok = true;
                for (std::uint64_t left = count; ok && left > 0;) {
                    const std::size_t n =
                        static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
                    ok = op == 'u' ? recv_all(fd, buf.data(), n) : send_all(fd, buf.data(), n);
                    left -= n;
                }
                if (!ok || (op == 'u' && !send_all(fd, "k", 1))) break;
            }
            ::close(fd);
        }).detach();
    }
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int check(const Shape& shape) {
    int serverPort = 0, relayPort = 0;
    const int serverListener = listen_loopback(serverPort);
    const int relayListener = listen_loopback(relayPort);
    if (serverListener < 0 || relayListener < 0) {
        std::fprintf(stderr, "link check: cannot listen on loopback\n");
        return 1;
    }
    std::thread(check_server, serverListener).detach();
    static Relay relay(shape, serverPort);
    std::thread([relayListener] { relay.serve(relayListener); }).detach();

    const auto t0 = Clock::now();
    const int fd = connect_loopback(relayPort);
    char c = 'p';
    if (fd < 0 || !send_all(fd, &c, 1) || !recv_all(fd, &c, 1)) {
        std::fprintf(stderr, "link check: no answer through the link\n");
        return 1;
    }
    const double first = ms(Clock::now() - t0);
    std::vector<double> rtts;
    for (int i = 0; i < 20; ++i) {
        const auto t = Clock::now();
        c = 'p';
        if (!send_all(fd, &c, 1) || !recv_all(fd, &c, 1)) return 1;
        rtts.push_back(ms(Clock::now() - t));
    }
    std::sort(rtts.begin(), rtts.end());
    const double rtt = rtts[rtts.size() / 2];

    // Long enough for a second or more at the rate.
    const std::uint64_t bytes =
        std::max<std::uint64_t>(4 << 20, static_cast<std::uint64_t>(shape.bytesPerSecond * 1.5));
    std::vector<char> block(1 << 16, 'x');

    const auto tu = Clock::now();
    const char header[1] = {'u'};
    if (!send_all(fd, header, 1) || !send_all(fd, reinterpret_cast<const char*>(&bytes), 8))
        return 1;
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (!send_all(fd, block.data(), n)) return 1;
        left -= n;
    }
    if (!recv_all(fd, &c, 1) || c != 'k') return 1;
    const double upSecs = Seconds(Clock::now() - tu).count() - rtt / 1000;

    const auto td = Clock::now();
    const char down[1] = {'d'};
    if (!send_all(fd, down, 1) || !send_all(fd, reinterpret_cast<const char*>(&bytes), 8)) return 1;
    // Arrival times, to find the largest burst.
    std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;
    for (std::uint64_t got = 0; got < bytes;) {
        const ssize_t n = ::recv(fd, block.data(), kChunk, 0);
        if (n <= 0) return 1;
        arrivals.emplace_back(Clock::now(), static_cast<std::size_t>(n));
        got += static_cast<std::uint64_t>(n);
    }
    const double downSecs = Seconds(Clock::now() - td).count() - rtt / 1000;
    ::close(fd);

    // The most that arrived within any `span`: scheduling delays on this
    // busy machine (the relay's and this reader's) show as catch-up bursts.
    const auto largest = [&](Clock::duration span) {
        std::size_t most = 0, inSpan = 0;
        for (std::size_t head = 0, tail = 0; head < arrivals.size(); ++head) {
            inSpan += arrivals[head].second;
            while (arrivals[head].first - arrivals[tail].first > span)
                inSpan -= arrivals[tail++].second;
            most = std::max(most, inSpan);
        }
        return static_cast<double>(most) / 1024;
    };
    const double burst10 = largest(std::chrono::milliseconds(10));
    const double burst100 = largest(std::chrono::milliseconds(100));

    const double mbit = shape.bytesPerSecond * 8 / 1e6;
    std::printf("link check: asked %.0f ms round trip, %.0f Mbit/s each way\n",
                shape.rttSeconds * 1000, mbit);
    std::printf("link check: round trip %.1f ms (median of 20), new connection + first "
                "exchange %.1f ms\n",
                rtt, first);
    std::printf("link check: up %.1f Mbit/s, down %.1f Mbit/s (%.1f MiB each way)\n",
                static_cast<double>(bytes) * 8 / upSecs / 1e6,
                static_cast<double>(bytes) * 8 / downSecs / 1e6,
                static_cast<double>(bytes) / (1 << 20));
    std::printf("link check: most received within 10 ms %.0f KiB, within 100 ms %.0f KiB (the "
                "rate allows %.0f and %.0f KiB, plus one %zu KiB chunk)\n",
                burst10, burst100, shape.bytesPerSecond * 0.010 / 1024,
                shape.bytesPerSecond * 0.100 / 1024, kChunk / 1024);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: link_proxy (--target PORT | --check) [--rtt-ms N] [--mbit N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Shape shape;
    int target = 0;
    bool checking = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            checking = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const double value = std::atof(argv[++i]);
        if (arg == "--target")
            target = static_cast<int>(value);
        else if (arg == "--rtt-ms" && value >= 0)
            shape.rttSeconds = value / 1000;
        else if (arg == "--mbit" && value > 0)
            shape.bytesPerSecond = value * 1e6 / 8;
        else
            return usage();
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (checking) return check(shape);
    if (target <= 0) return usage();

    int port = 0;
    const int listener = listen_loopback(port);
    if (listener < 0) {
        std::fprintf(stderr, "link_proxy: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    Relay relay(shape, target);
    relay.serve(listener);
    return 1;
}
