#include "platform/localSocket.h"

#include "platform/paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/security.h"
#include "platform/win32/wide.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>

namespace quevra::platform {

namespace fs = std::filesystem;

// One end of a named pipe, in overlapped mode so that a wait can be given up
// from another thread. A listener holds the instance the next client will
// reach, and what it needs to make the one after.
struct Socket::Channel {
    win32::Handle pipe;
    bool server_end = false;
    // Set by a Waker, for good: the event ends a wait under way, the flag
    // refuses every later one.
    std::atomic<bool> woken{false};
    win32::Handle wake_event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    win32::Handle read_done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    win32::Handle write_done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // A listener's pipe name and access list.
    std::wstring name;
    std::optional<win32::OwnerOnly> owner_only;

    bool ready() const { return wake_event && read_done && write_done; }
};

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

// The error of the last failed wait on `c`, or ERROR_OPERATION_ABORTED when
// the socket was woken.
DWORD failure(const Socket::Channel& c, DWORD code) {
    return c.woken ? ERROR_OPERATION_ABORTED : code;
}

// Waits for an overlapped operation begun on the channel's pipe: true once it
// completed, with its byte count in `n`. A wake cancels it.
bool complete(Socket::Channel& c, OVERLAPPED& ov, BOOL began, DWORD& n, DWORD& error) {
    n = 0;
    if (!began && ::GetLastError() != ERROR_IO_PENDING) {
        error = ::GetLastError();
        return false;
    }
    const HANDLE waits[2] = {ov.hEvent, c.wake_event.get()};
    const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) ::CancelIoEx(c.pipe.get(), &ov);
    // Waits for the cancelled operation too: it writes into the caller's
    // buffer until it is over.
    const bool done = ::GetOverlappedResult(c.pipe.get(), &ov, &n, TRUE);
    error = done ? ERROR_SUCCESS : ::GetLastError();
    if (which != WAIT_OBJECT_0) {
        error = ERROR_OPERATION_ABORTED;
        return false;
    }
    return done;
}

win32::Handle new_instance(Socket::Channel& listener, bool first, DWORD& error) {
    // The first instance claims the name: were it taken, by whoever, the
    // listen fails rather than share it. Remote clients are refused outright.
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    win32::Handle h(::CreateNamedPipeW(
        listener.name.c_str(), open_mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, listener.owner_only->attributes()));
    error = h ? ERROR_SUCCESS : ::GetLastError();
    return h;
}

Error socket_error(const char* what, const std::wstring& name, DWORD code) {
    return make_error(std::string(what) + " " + win32::utf8(name) + ": " +
                      (code == ERROR_OPERATION_ABORTED ? std::string("the socket was shut down")
                                                       : win32::error_text(code)));
}

} // namespace

void Socket::Waker::wake() const {
    if (const auto c = channel_.lock()) {
        c->woken = true;
        ::SetEvent(c->wake_event.get());
    }
}

void Socket::shutdown() {
    waker().wake();
}

bool Socket::send_all(const void* data, std::size_t n) {
    if (!channel_ || channel_->woken) return false;
    Channel& c = *channel_;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        OVERLAPPED ov{};
        ov.hEvent = c.write_done.get();
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD written = 0, error = 0;
        const BOOL began = ::WriteFile(c.pipe.get(), p, chunk, nullptr, &ov);
        if (!complete(c, ov, began, written, error) || written == 0) return false;
        p += written;
        n -= written;
    }
    return true;
}

long Socket::recv_some(void* data, std::size_t n) {
    if (!channel_ || channel_->woken) return -1;
    Channel& c = *channel_;
    const DWORD ask = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = c.read_done.get();
        DWORD got = 0, error = 0;
        const BOOL began = ::ReadFile(c.pipe.get(), data, ask, nullptr, &ov);
        if (complete(c, ov, began, got, error)) {
            // A byte-mode read returns whatever has arrived; an empty one
            // (an empty write at the other end) says nothing.
            if (got > 0 || ask == 0) return static_cast<long>(got);
            continue;
        }
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        return -1;
    }
}

bool Socket::peer_is_same_user() const {
    if (!channel_ || !channel_->pipe) return false;
    ULONG pid = 0;
    const BOOL known = channel_->server_end
                           ? ::GetNamedPipeClientProcessId(channel_->pipe.get(), &pid)
                           : ::GetNamedPipeServerProcessId(channel_->pipe.get(), &pid);
    return known && win32::runs_as_current_user(pid);
}

Expected<Socket> listen_local(const fs::path& path) {
    auto c = std::make_shared<Socket::Channel>();
    c->name = win32::wide(pipe_name_for(utf8_of(path)));
    if (!c->ready()) return socket_error("listen on", c->name, ::GetLastError());
    // Only the user's own processes may connect, or make more instances.
    auto owner_only = win32::OwnerOnly::make(false);
    if (!owner_only)
        return make_error("listen on " + win32::utf8(c->name) + ": " + owner_only.error());
    c->owner_only = std::move(*owner_only);
    // Windows refuses a first instance of a name in use; Wine does not, so
    // whether any instance answers is asked first (without connecting).
    if (::WaitNamedPipeW(c->name.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT)
        return socket_error("listen on", c->name, ERROR_PIPE_BUSY);
    DWORD error = 0;
    c->pipe = new_instance(*c, true, error);
    if (!c->pipe) return socket_error("listen on", c->name, error);
    return Socket(std::move(c));
}

Expected<Socket> accept_local(Socket& listener) {
    if (!listener.channel_) return make_error("accept: the socket is closed");
    Socket::Channel& l = *listener.channel_;
    for (;;) {
        if (l.woken) return socket_error("accept on", l.name, ERROR_OPERATION_ABORTED);
        DWORD error = 0;
        if (!l.pipe) {
            l.pipe = new_instance(l, false, error);
            if (!l.pipe) return socket_error("accept on", l.name, error);
        }
        OVERLAPPED ov{};
        ov.hEvent = l.read_done.get();
        const BOOL began = ::ConnectNamedPipe(l.pipe.get(), &ov);
        // A client that came before the call is connected already.
        bool connected = !began && ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected) {
            DWORD n = 0;
            connected = complete(l, ov, began, n, error);
        }
        if (!connected) {
            // A client that connected and left at once: the instance is
            // made ready for the next one.
            if (error == ERROR_NO_DATA) {
                ::DisconnectNamedPipe(l.pipe.get());
                continue;
            }
            return socket_error("accept on", l.name, failure(l, error));
        }
        auto conn = std::make_shared<Socket::Channel>();
        if (!conn->ready()) return socket_error("accept on", l.name, ::GetLastError());
        conn->pipe = std::move(l.pipe);
        conn->server_end = true;
        // The next client finds an instance waiting; failing that, the next
        // accept makes one.
        l.pipe = new_instance(l, false, error);
        return Socket(std::move(conn));
    }
}

Expected<Socket> connect_local(const fs::path& path) {
    auto c = std::make_shared<Socket::Channel>();
    const std::wstring name = win32::wide(pipe_name_for(utf8_of(path)));
    if (!c->ready()) return socket_error("connect", name, ::GetLastError());
    // While every instance is busy the client waits its turn, for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The server may identify us, never act as us.
        c->pipe.reset(::CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (c->pipe) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return socket_error("connect", name, error);
        ::WaitNamedPipeW(name.c_str(), 500);
    }
    Socket s(std::move(c));
    // The pipe's name is public: make sure this user serves it.
    if (!s.peer_is_same_user())
        return make_error("connect " + win32::utf8(name) + ": served by another user");
    return s;
}

} // namespace quevra::platform
