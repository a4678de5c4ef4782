/*
 * Carries local streams over Unix domain sockets. listen_local and connect_local turn a path into
 * an address and wrap the new descriptor in a Channel; accept_local makes a further Channel for
 * each connection. A Socket owns its Channel through a shared pointer while Wakers hold weak ones,
 * so a wake from another thread finds either a live descriptor or nothing. Calls on a closed
 * Socket fail without reaching the system.
 */
#include "platform/localSocket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quevra::platform {

namespace fs = std::filesystem;

// The descriptor is closed when the last owner lets go: a Waker that holds it
// while shutting it down keeps its number from being reused under it.
struct Socket::Channel {
    explicit Channel(int fd) : fd(fd) {}
    ~Channel() { ::close(fd); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    const int fd;
};

void Socket::Waker::wake() const {
    // Shutting down wakes accept and recv, and fails every later call.
    if (const auto c = channel_.lock()) ::shutdown(c->fd, SHUT_RDWR);
}

void Socket::shutdown() {
    waker().wake();
}

// Loops because the kernel may take only part of the data. On false, some bytes may already have
// been sent, so the stream cannot simply be retried from the start.
bool Socket::send_all(const void* data, std::size_t n) {
    if (!channel_) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t k = ::send(channel_->fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

long Socket::recv_some(void* data, std::size_t n) {
    if (!channel_) return -1;
    for (;;) {
        const ssize_t k = ::recv(channel_->fd, data, n, 0);
        if (k < 0 && errno == EINTR) continue;
        return k < 0 ? -1 : static_cast<long>(k);
    }
}

bool Socket::peer_is_same_user() const {
    if (!channel_) return false;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel records these credentials when the connection is made, so the peer cannot choose
    // them.
    if (::getsockopt(channel_->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

namespace {

Expected<sockaddr_un> address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    // The terminating NUL must fit too: with Linux's 108-byte sun_path the longest path is 107
    // bytes. Longer ones are refused rather than cut, which would name another file.
    if (s.size() >= sizeof addr.sun_path) return make_error("socket path too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

int new_socket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

} // namespace

Expected<Socket> listen_local(const fs::path& path) {
    auto addr = address_of(path);
    if (!addr) return Error{addr.error()};
    const int fd = new_socket();
    if (fd < 0) return make_error(std::string("socket: ") + std::strerror(errno));
    // Owned from here on, so the error returns below close the descriptor.
    auto channel = std::make_shared<Socket::Channel>(fd);
    const mode_t old = ::umask(0077); // the socket file itself: owner only
    const int rc = ::bind(channel->fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    // umask cannot fail and leaves errno alone, so this still reports bind's error. An existing
    // file at the path makes bind fail; nothing here removes it.
    if (rc != 0) return make_error("bind " + path.string() + ": " + std::strerror(errno));
    if (::listen(channel->fd, 64) != 0)
        return make_error(std::string("listen: ") + std::strerror(errno));
    return Socket(std::move(channel));
}

Expected<Socket> accept_local(Socket& listener) {
    if (!listener.channel_) return make_error("accept: the socket is closed");
    for (;;) {
        const int fd = ::accept4(listener.channel_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(std::make_shared<Socket::Channel>(fd));
        // A client that gave up before being accepted is no fault of the listener, so the wait
        // goes on. A woken listener fails with another error and leaves the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return make_error(std::string("accept: ") + std::strerror(errno));
    }
}

Expected<Socket> connect_local(const fs::path& path) {
    auto addr = address_of(path);
    if (!addr) return Error{addr.error()};
    const int fd = new_socket();
    if (fd < 0) return make_error(std::string("socket: ") + std::strerror(errno));
    auto channel = std::make_shared<Socket::Channel>(fd);
    if (::connect(channel->fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0)
        return make_error("connect " + path.string() + ": " + std::strerror(errno));
    // The socket lies in a folder only this user can enter: whoever listens
    // on it is this user.
    return Socket(std::move(channel));
}

} // namespace quevra::platform
