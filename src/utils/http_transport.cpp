#include "utils/http_transport.h"

#include "common/diagnostics.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quevra {

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct Sink {
    std::string body;
    std::size_t limit;
    bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * nmemb;
    if (sink->body.size() + n > sink->limit) {
        sink->overflow = true;
        return 0; // makes libcurl abort the transfer
    }
    sink->body.append(data, n);
    return n;
}

std::string bracket_ipv6(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool add_header(HeaderList& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    list.release();
    list.reset(next);
    return true;
}

} // namespace

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Answer get_simple(const std::string& host, int port, const std::string& selector,
                  const std::string& fields) {
    auto answer = get_with_status(host, port, selector, fields);
    if (!answer) return std::nullopt;
    return std::move(answer->body);
}

std::optional<StatusAnswer> get_with_status(const std::string& host, int port,
                                            const std::string& selector,
                                            const std::string& fields) {
    const std::string where = host + ":" + std::to_string(port) + selector;
    if (host.empty()) {
        diag("get_simple " + where + ": no host name");
        return std::nullopt;
    }
    ensure_curl_initialised();
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        diag("get_simple " + where + ": cannot create a connection object");
        return std::nullopt;
    }
    const std::string h = bracket_ipv6(host);
    const std::string url = "http://" + h + ":" + std::to_string(port) + selector;
    const std::string target = "http://" + h + selector + "?" + fields;

    HeaderList headers;
    // Our own Host replaces libcurl's (which would carry the port); an empty
    // "Accept:" removes libcurl's default Accept header.
    if (!add_header(headers, "Host: " + h) || !add_header(headers, "Accept-Encoding: identity") ||
        !add_header(headers, "Accept:")) {
        diag("get_simple " + where + ": out of memory");
        return std::nullopt;
    }

    Sink sink{{}, kMaxAnswerBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // the backend is always reached directly
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kBackendTimeoutSeconds);
    // A send or receive that makes no progress for the limit ends the request.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kBackendTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const std::string reason = sink.overflow ? "answer larger than " +
                                                       std::to_string(kMaxAnswerBytes) + " bytes"
                                   : errbuf[0]   ? std::string(errbuf)
                                                 : std::string(curl_easy_strerror(rc));
        diag("get_simple " + where + ": " + reason);
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return StatusAnswer{status, std::move(sink.body)};
}

Expected<std::string> http_fetch(const std::string& url, long timeout_seconds,
                                 std::size_t max_bytes) {
    ensure_curl_initialised();
    CurlHandle curl(curl_easy_init());
    if (!curl) return make_error("download: cannot create a connection object");
    Sink sink{{}, max_bytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        if (sink.overflow) return make_error("download larger than " + std::to_string(max_bytes) + " bytes");
        return make_error(std::string("download failed: ") +
                          (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return make_error("download failed: HTTP status " + std::to_string(status));
    return std::move(sink.body);
}

} // namespace quevra
