#pragma once
// The backend's GET and a plain download, on the one HTTP wrapper.

#include "base/expected.h"
#include "utils/http.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quevra {

// The body of an answer as bytes (possibly empty), or nullopt for no answer.
using Answer = std::optional<std::string>;

// Limit per connect and per stalled send or receive of a backend request.
inline constexpr long kBackendTimeoutSeconds = 140;
// Larger answers are not something the backend sends; refuse rather than
// grow without bound.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// What ends one backend request early, beyond the connect and stall limits.
struct RequestBounds {
    // The whole exchange, connection included; 0: only the limits above.
    std::chrono::milliseconds total{0};
    // Asked about once a second while the request waits: true ends it (the
    // run is stopping).
    std::function<bool()> cancelled;
};

// One GET to host:port with the absolute-form target
// "http://<host><selector>?<fields>", Host header without port and
// Accept-Encoding identity, on a fresh connection, never through a proxy.
// Any complete answer, whatever its status, is a Response; a failure
// (resolution, refusal, time limit, malformed or cut-short answer) names
// host, port and selector, never the fields.
Expected<http::Response> backend_get(const std::string& host, int port, const std::string& selector,
                                     const std::string& fields, const RequestBounds& bounds = {});

// backend_get's body, for requests whose status the backend does not use:
// every failure is nullopt plus one diagnostic line.
Answer get_simple(const std::string& host, int port, const std::string& selector,
                  const std::string& fields, const RequestBounds& bounds = {});

// Plain GET of an absolute http(s) address, following redirects; a final status
// outside 200..299 or any transport failure is an error.
Expected<std::string> http_fetch(const std::string& url, long timeout_seconds = 30,
                                 std::size_t max_bytes = kMaxAnswerBytes);

} // namespace quevra
