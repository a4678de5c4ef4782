/*
 * Builds requests for the HTTP wrapper and reduces its answers to what callers need. Backend
 * requests go out over plain HTTP with a hand-written target and Host header; get_simple wraps
 * them and keeps just the body. http_fetch is separate: it follows redirects and checks the
 * status. Each request runs on a handle of its own, so calls share no connection.
 */
#include "utils/http_transport.h"

#include "common/diagnostics.h"
#include "utils/url.h"

namespace quevra {

Expected<http::Response> backend_get(const std::string& host, int port, const std::string& selector,
                                     const std::string& fields, const RequestBounds& bounds) {
    // Leaves out fields, because this prefix ends up in errors and in the diagnostic line.
    const std::string where = host + ":" + std::to_string(port) + selector;
    if (host.empty()) return make_error(where + ": no host name");
    const std::string h = bracket_ipv6(host);
    http::Request request;
    request.url = "http://" + h + ":" + std::to_string(port) + selector;
    request.target = "http://" + h + selector + "?" + fields;
    // Our own Host replaces libcurl's (which would carry the port); an empty
    // "Accept:" removes libcurl's default Accept header.
    request.headers = {"Host: " + h, "Accept-Encoding: identity", "Accept:"};
    request.protocols = "http";
    request.freshConnection = true;
    request.direct = true; // the backend is always reached directly
    request.maxAnswerBytes = kMaxAnswerBytes;
    // In order: connect, stall and total limit; a total of 0 sets none.
    request.limits = {kBackendTimeoutSeconds, kBackendTimeoutSeconds, bounds.total};
    request.cancelled = bounds.cancelled;
    auto answer = http::perform(request);
    if (!answer) return make_error(where + ": " + answer.error());
    return answer;
}

Answer get_simple(const std::string& host, int port, const std::string& selector,
                  const std::string& fields, const RequestBounds& bounds) {
    auto answer = backend_get(host, port, selector, fields, bounds);
    if (!answer) {
        diag("get_simple " + answer.error());
        return std::nullopt;
    }
    // The status is dropped here: a 404 yields its body just as a 200 does.
    return std::move(answer->body);
}

Expected<std::string> http_fetch(const std::string& url, long timeout_seconds,
                                 std::size_t max_bytes) {
    http::Request request;
    request.url = url;
    request.followRedirects = true;
    request.maxAnswerBytes = max_bytes;
    // No stall limit, since the total already bounds connecting and transfer together.
    request.limits = {timeout_seconds, 0, std::chrono::seconds(timeout_seconds)};
    auto answer = http::perform(request);
    if (!answer) return make_error("download failed: " + answer.error());
    if (answer->status < 200 || answer->status > 299)
        return make_error("download failed: HTTP status " + std::to_string(answer->status));
    return std::move(answer->body);
}

} // namespace quevra
