#pragma once
// Plain TCP on 127.0.0.1 for tests that watch the bytes on the wire: BSD
// sockets, or Winsock on Windows (which must be started once per process and
// closes sockets by a call of its own).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace quevra::test::tcp {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void close(Socket s) {
    ::closesocket(s);
}
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kNoSignal = 0; // Winsock raises no signal on a closed peer
inline bool started() {
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}
inline void hold_pipe_signal_in_this_thread() {}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void close(Socket s) {
    ::close(s);
}
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline bool started() {
    return true;
}
// For a thread whose writes are not its own to flag (OpenSSL's): a write to
// a peer that has gone then fails instead of SIGPIPE ending the test. The
// signal of a failed write goes to the writing thread, and one left pending
// goes with the thread.
inline void hold_pipe_signal_in_this_thread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}
#endif

// A listening socket on 127.0.0.1 at a port the system chooses, written to
// `port`; kNoSocket when there is none.
inline Socket listen_loopback(int& port) {
    if (!started()) return kNoSocket;
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(s);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return s;
}

// A connection to 127.0.0.1 at `port`; kNoSocket when refused.
inline Socket connect_loopback(int port) {
    if (!started()) return kNoSocket;
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return kNoSocket;
    }
    return s;
}

// The next connection, or kNoSocket once the listener is stopped.
inline Socket accept(Socket listener) {
    return ::accept(listener, nullptr, nullptr);
}

// Wakes a thread blocked in accept() and closes the listener.
inline void stop(Socket listener) {
    ::shutdown(listener, kShutBoth);
    close(listener);
}

// Ends a connection both ways without closing it: a thread blocked reading or
// writing it returns.
inline void end_both_ways(Socket s) {
    ::shutdown(s, kShutBoth);
}

inline bool receive_byte(Socket s, char& c) {
    return ::recv(s, &c, 1, 0) == 1;
}

// Reads a request's head (up to its blank line, with whatever came after it
// in the same reads), or what arrived before the peer closed.
inline std::string receive_head(Socket s) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

inline void send_all(Socket s, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const auto n =
            ::send(s, bytes.data() + off, static_cast<int>(bytes.size() - off), kNoSignal);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

} // namespace quevra::test::tcp
