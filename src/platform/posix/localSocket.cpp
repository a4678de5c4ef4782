#include "platform/localSocket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quevra::platform {

namespace fs = std::filesystem;

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::shutdown() { shutdown_fd(fd_); }

void Socket::shutdown_fd(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool Socket::send_all(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool Socket::recv_exact(void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t k = ::recv(fd_, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

long Socket::recv_some(void* data, std::size_t n) {
    for (;;) {
        const ssize_t k = ::recv(fd_, data, n, 0);
        if (k < 0 && errno == EINTR) continue;
        return k < 0 ? -1 : static_cast<long>(k);
    }
}

bool Socket::peer_is_same_user() const {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

namespace {
Expected<sockaddr_un> address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path) return make_error("socket path too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}
} // namespace

Expected<Socket> listen_local(const fs::path& path) {
    auto addr = address_of(path);
    if (!addr) return Error{addr.error()};
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return make_error(std::string("socket: ") + std::strerror(errno));
    const mode_t old = ::umask(0077); // the socket file itself: owner only
    const int rc = ::bind(s.fd(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (rc != 0) return make_error("bind " + path.string() + ": " + std::strerror(errno));
    if (::listen(s.fd(), 64) != 0) return make_error(std::string("listen: ") + std::strerror(errno));
    return s;
}

Expected<Socket> accept_local(Socket& listener) {
    for (;;) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return make_error(std::string("accept: ") + std::strerror(errno));
    }
}

Expected<Socket> connect_local(const fs::path& path) {
    auto addr = address_of(path);
    if (!addr) return Error{addr.error()};
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return make_error(std::string("socket: ") + std::strerror(errno));
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0)
        return make_error("connect " + path.string() + ": " + std::strerror(errno));
    return s;
}

} // namespace quevra::platform
