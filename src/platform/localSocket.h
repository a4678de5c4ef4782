#pragma once
// Local stream connections private to the user running the program: Unix
// domain sockets on Linux, named pipes on Windows. An endpoint is named by a
// path: on Linux the socket file itself, in a folder only the user can enter;
// on Windows the path only names the pipe (pipe_name_for below), whose
// access list admits the user alone, and no file is made.

#include "base/expected.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quevra::platform {

class Socket {
  public:
    struct Channel; // the system's handle, one kind per platform

    // Lets another thread end whatever waits on the socket (accept, send,
    // recv), and every later wait on it: they fail at once. Once the socket is
    // closed or gone, waking it does nothing.
    class Waker {
      public:
        Waker() = default;
        void wake() const;

      private:
        friend class Socket;
        explicit Waker(std::weak_ptr<Channel> channel) : channel_(std::move(channel)) {}
        std::weak_ptr<Channel> channel_;
    };

    // Closing is dropping the handle; a Waker busy with it keeps it a moment.
    Socket() = default;
    Socket(Socket&&) noexcept = default;
    Socket& operator=(Socket&&) noexcept = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return channel_ != nullptr; }
    void close() { channel_.reset(); }
    // Wakes the threads waiting on this socket (waker().wake()).
    void shutdown();
    Waker waker() const { return Waker(channel_); }

    bool send_all(const void* data, std::size_t n);
    bool recv_exact(void* data, std::size_t n);
    // Whatever has arrived, up to n bytes, waiting only while nothing has:
    // the count, 0 when the peer closed, -1 on an error.
    long recv_some(void* data, std::size_t n);

    // True when the process at the other end runs as the same user as we do.
    bool peer_is_same_user() const;

  private:
    explicit Socket(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    friend Expected<Socket> listen_local(const std::filesystem::path& path);
    friend Expected<Socket> accept_local(Socket& listener);
    friend Expected<Socket> connect_local(const std::filesystem::path& path);

    std::shared_ptr<Channel> channel_;
};

Expected<Socket> listen_local(const std::filesystem::path& path);
Expected<Socket> accept_local(Socket& listener);
// Refuses an endpoint served by another user.
Expected<Socket> connect_local(const std::filesystem::path& path);

// The named pipe that stands for an endpoint's path on Windows:
// \\.\pipe\quevra-<16 hex digits of the 64-bit FNV-1a hash of the path's
// UTF-8 text>. Server and workers name the same path text (the queue address
// carries it), so they derive the same pipe. Plain text work, the same on
// every system.
std::string pipe_name_for(std::string_view path_utf8);

} // namespace quevra::platform
