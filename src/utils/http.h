#pragma once
// HTTP on libcurl, one way for every peer: a request described by value, one
// owned easy handle that performs it, and the answer (status, headers, body)
// or the transport's failure as an Error. The body kept is capped, every
// request has a connect limit and a stall or total limit, and nothing is
// written to a diagnostic here: callers decide what of a request is safe to
// name.

#include "base/expected.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::http {

struct Limits {
    long connectSeconds = 30;
    // A send or receive that moves less than one byte a second for this long
    // ends the request; 0: no such limit.
    long stallSeconds = 0;
    // The whole exchange, connection included; 0: no such limit.
    std::chrono::milliseconds total{0};
};

// One field of a multipart/form-data body.
struct FormField {
    std::string name;
    std::string value;
    std::string filename;    // sent as a file part when not empty
    std::string contentType; // of a file part
};

struct Request {
    std::string method = "GET"; // GET, HEAD, PUT, POST, DELETE, ...
    std::string url;            // where the connection goes
    // The request line's target when it is not the URL's own, e.g. the
    // absolute form "http://host/path?query" (the request is then HTTP/1.1).
    std::string target;
    // "Name: value" lines; "Name:" removes a header libcurl would add.
    std::vector<std::string> headers;
    std::string_view body;       // of a PUT or POST; must outlive perform()
    std::vector<FormField> form; // a POST of these fields instead of `body`
    // Bytes of the body just handed to the connection; called again after a
    // rewind for a resend.
    std::function<void(std::uint64_t bytes)> onSent;
    // Asked while the request waits or moves bytes, at most five times a
    // second and at least about once a second: true ends the request at once
    // as a failure (a run that stops, a transfer that has become worthless).
    std::function<bool()> cancelled;
    std::size_t uploadBufferSize = 0; // 0: libcurl's default
    // A larger answer body ends the request as a failure.
    std::size_t maxAnswerBytes = 16 * 1024 * 1024;
    Limits limits;
    std::string protocols = "http,https"; // for the URL and any redirect
    bool followRedirects = false;
    bool freshConnection = false; // a new connection, closed after the answer
    bool direct = false;          // never through a proxy
    std::string connectTo;        // this address instead of the host's (tests)
    std::string caFile;           // an extra trust anchor; verification stays on
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers; // names lower case, of the final answer
    std::string body;

    std::optional<std::string> header(const std::string& lowerName) const;
};

// An owned libcurl easy handle. Kept for request after request, it keeps
// their connections alive (unless a request asks for a fresh one). One
// thread at a time.
class Handle {
  public:
    Handle();
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Any complete answer is a Response, whatever its status. A request
    // ended by `cancelled` fails with kCancelled. An answer over TLS whose
    // body ends with the connection is complete only when the peer closed
    // TLS itself (close_notify); a bare end of the connection could be
    // anyone's, so it fails as cut short.
    Expected<Response> perform(const Request& request);

    // What the handle's TLS connections tell of their end.
    struct TlsEnd;

  private:
    void* curl_ = nullptr;
    // Read by the TLS connections of the handle's cache, so it lives as long
    // as they do, and at the same address when the handle moves.
    std::unique_ptr<TlsEnd> tlsEnd_;
};

// The message of a request that its `cancelled` ended.
inline constexpr const char* kCancelled = "request cancelled";

// One request on a handle of its own.
Expected<Response> perform(const Request& request);

// libcurl's process-wide set-up; done by the first Handle, safe to repeat.
void global_init();

} // namespace quevra::http
