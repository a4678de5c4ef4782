#pragma once
// Local stream sockets private to the user running the program (Unix domain
// sockets here; named pipes on Windows).

#include "base/expected.h"

#include <filesystem>
#include <string>

namespace quevra::platform {

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();
    // Wakes a thread blocked in accept/recv on this socket.
    void shutdown();
    static void shutdown_fd(int fd);

    bool send_all(const void* data, std::size_t n);
    bool recv_exact(void* data, std::size_t n);
    // Whatever has arrived, up to n bytes, waiting only while nothing has:
    // the count, 0 when the peer closed, -1 on an error.
    long recv_some(void* data, std::size_t n);

    // True when the peer process runs as the same user as we do.
    bool peer_is_same_user() const;

  private:
    int fd_ = -1;
};

Expected<Socket> listen_local(const std::filesystem::path& path);
Expected<Socket> accept_local(Socket& listener);
Expected<Socket> connect_local(const std::filesystem::path& path);

} // namespace quevra::platform
