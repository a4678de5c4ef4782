#pragma once
// HTTP on libcurl: the backend's GET transport and a plain download.

#include "base/expected.h"

#include <cstddef>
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

// One GET to host:port with the absolute-form target
// "http://<host><selector>?<fields>", Host header without port and
// Accept-Encoding identity, on a fresh connection. The status is not examined:
// any complete body is the answer. Every failure (resolution, refusal, time
// limit, malformed or cut-short answer) is nullopt plus one diagnostic line.
Answer get_simple(const std::string& host, int port, const std::string& selector,
                  const std::string& fields);

// An answer with its HTTP status, for callers that must tell an accepted
// request from a refused one.
struct StatusAnswer {
    long status = 0;
    std::string body;
};

// get_simple on the very same wire, keeping the status; nullopt for no answer.
std::optional<StatusAnswer> get_with_status(const std::string& host, int port,
                                            const std::string& selector, const std::string& fields);

// Plain GET of an absolute http(s) address, following redirects; a final status
// outside 200..299 or any transport failure is an error.
Expected<std::string> http_fetch(const std::string& url, long timeout_seconds = 30,
                                 std::size_t max_bytes = kMaxAnswerBytes);

// Global libcurl set-up, done once per process (safe to call repeatedly).
void ensure_curl_initialised();

} // namespace quevra
