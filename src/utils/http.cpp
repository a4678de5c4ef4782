#include "utils/http.h"

#include "base/text.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace quevra::http {

struct Handle::TlsEnd {
    bool closeNotify = false; // read on the handle's connection since the request began
};

namespace {

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

bool append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release(); // `next` is the same list, one item longer
    list.reset(next);
    return true;
}

struct Upload {
    std::string_view body;
    std::size_t offset = 0;
    const std::function<void(std::uint64_t)>* onSent = nullptr;
};

size_t read_body(char* buffer, size_t size, size_t nitems, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * nitems, up->body.size() - up->offset);
    std::copy_n(up->body.data() + up->offset, n, buffer);
    up->offset += n;
    if (n > 0 && *up->onSent) (*up->onSent)(n);
    return n;
}

// libcurl rewinds a body it must send again (a redirect, an authentication
// round, a connection that closed under a reused request).
int seek_body(void* user, curl_off_t offset, int origin) {
    auto* up = static_cast<Upload*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > up->body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    up->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct Download {
    std::string* body;
    std::size_t limit;
    bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* down = static_cast<Download*>(user);
    const size_t n = size * nmemb;
    if (down->body->size() + n > down->limit) {
        down->overflow = true;
        return 0; // makes libcurl end the transfer
    }
    down->body->append(data, n);
    return n;
}

size_t write_header(char* data, size_t size, size_t nmemb, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    const size_t n = size * nmemb;
    std::string_view line(data, n);
    // A new status line (after 100 Continue, or a redirect): only the final
    // answer's headers count.
    if (line.rfind("HTTP/", 0) == 0) headers->clear();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    (*headers)[name] = std::string(value);
    return n;
}

Expected<Mime> make_form(CURL* c, const std::vector<FormField>& fields) {
    Mime form(curl_mime_init(c));
    if (!form) return make_error("out of memory");
    for (const auto& f : fields) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        if (!part || curl_mime_name(part, f.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, f.value.data(), f.value.size()) != CURLE_OK)
            return make_error("out of memory");
        if (!f.filename.empty() && curl_mime_filename(part, f.filename.c_str()) != CURLE_OK)
            return make_error("out of memory");
        if (!f.contentType.empty() && curl_mime_type(part, f.contentType.c_str()) != CURLE_OK)
            return make_error("out of memory");
    }
    return form;
}

void set_limits(CURL* c, const Limits& limits) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    if (limits.stallSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    }
    if (limits.total.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
}

// libcurl asks about once a second while nothing moves and far more often
// while bytes do; the caller's question (possibly a request of its own) is
// put at most every kCancelCheck.
struct CancelCheck {
    const std::function<bool()>* cancelled = nullptr;
    std::chrono::steady_clock::time_point next{};
    bool fired = false;
};
constexpr std::chrono::milliseconds kCancelCheck{200};

int check_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* check = static_cast<CancelCheck*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now < check->next) return 0;
    check->next = now + kCancelCheck;
    check->fired = (*check->cancelled)();
    return check->fired ? 1 : 0;
}

void set_cancel(CURL* c, CancelCheck& check) {
    if (!check.cancelled || !*check.cancelled) return;
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_cancelled);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &check);
}

void set_connection(CURL* c, const Request& r, curl_slist* connectTo) {
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, r.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
#ifdef _WIN32
    // OpenSSL has no certificate store of its own on Windows: trust the system's.
    else
        curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (r.followRedirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    }
    if (r.freshConnection) {
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
    if (r.direct) curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
}

// What the method asks of libcurl; the body goes out through `up`.
void set_method(CURL* c, const Request& r, Upload& up, curl_mime* form) {
    const bool put = r.method == "PUT";
    const bool post = r.method == "POST";
    if (r.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (put) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else if (post && form) {
        curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
    } else if (post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else if (r.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (put || (post && !form)) {
        curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(c, CURLOPT_READDATA, &up);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seek_body);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &up);
        if (r.uploadBufferSize > 0)
            curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(r.uploadBufferSize));
    }
}

// libcurl takes a TLS connection that ends without the peer's close_notify
// for one that ended well (for servers that never send it), so the end of an
// answer delimited by the connection's end could be forged by anyone on the
// path. OpenSSL reports the alert as it reads it; each connection's context
// (one per connection in libcurl) points at its handle's record.
int tls_end_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void note_tls_event(const SSL* ssl, int where, int value) {
    auto* end =
        static_cast<Handle::TlsEnd*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tls_end_index()));
    if (!end) return;
    // A new connection: a close_notify of one the cache held (found closed
    // before this request went out) says nothing of this one's end.
    if (where & SSL_CB_HANDSHAKE_START)
        end->closeNotify = false;
    else if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT &&
             (value & 0xff) == SSL_AD_CLOSE_NOTIFY)
        end->closeNotify = true;
}

CURLcode watch_tls_end(CURL*, void* sslContext, void* end) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    if (SSL_CTX_set_ex_data(ctx, tls_end_index(), end) != 1) return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_info_callback(ctx, note_tls_event);
    return CURLE_OK;
}

// An HTTP/1 answer over TLS with a body that has neither a length nor chunks:
// only the end of the connection ends it.
bool ended_by_tls_connection_end(CURL* c, const Request& r, const Response& res) {
    const char* scheme = nullptr;
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme);
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    if (!scheme || ascii_lower(scheme) != "https") return false;
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return false;
    if (r.method == "HEAD" || res.status < 200 || res.status == 204 || res.status == 304)
        return false;
    if (res.header("content-length")) return false;
    return ascii_lower(res.header("transfer-encoding").value_or("")).find("chunked") ==
           std::string::npos;
}

} // namespace

std::optional<std::string> Response::header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Handle::Handle() : tlsEnd_(std::make_unique<TlsEnd>()) {
    global_init();
    curl_ = curl_easy_init();
}

Handle::~Handle() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

Handle::Handle(Handle&& other) noexcept : curl_(other.curl_), tlsEnd_(std::move(other.tlsEnd_)) {
    other.curl_ = nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        // Its connections, which read our record, go before the record.
        if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
        curl_ = other.curl_;
        other.curl_ = nullptr;
        tlsEnd_ = std::move(other.tlsEnd_);
    }
    return *this;
}

Expected<Response> Handle::perform(const Request& r) {
    auto* c = static_cast<CURL*>(curl_);
    if (!c) return make_error("cannot create a connection object");
    curl_easy_reset(c);

    Slist headers;
    bool listed = true;
    for (const auto& line : r.headers)
        listed = listed && append(headers, line);
    // No 100-continue round trip before a body.
    if (r.method == "PUT" || r.method == "POST") listed = listed && append(headers, "Expect:");
    Slist connectTo;
    if (!r.connectTo.empty()) listed = listed && append(connectTo, "::" + r.connectTo + ":");
    if (!listed) return make_error("out of memory");
    Mime form;
    if (!r.form.empty()) {
        auto made = make_form(c, r.form);
        if (!made) return Error{made.error()};
        form = std::move(*made);
    }

    Response res;
    Upload up{r.body, 0, &r.onSent};
    Download down{&res.body, r.maxAnswerBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    if (!r.target.empty()) {
        curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, r.target.c_str());
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &down);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &res.headers);
    set_connection(c, r, connectTo.get());
    set_limits(c, r.limits);
    set_method(c, r, up, form.get());
    CancelCheck cancel{&r.cancelled};
    set_cancel(c, cancel);
    // Without OpenSSL under libcurl no close_notify is ever seen, and such
    // answers fail: safe, if strict.
    tlsEnd_->closeNotify = false;
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, watch_tls_end);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, tlsEnd_.get());

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        if (cancel.fired) return make_error(kCancelled);
        if (down.overflow)
            return make_error("answer larger than " + std::to_string(r.maxAnswerBytes) + " bytes");
        return make_error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    if (ended_by_tls_connection_end(c, r, res) && !tlsEnd_->closeNotify)
        return make_error("answer cut short: the TLS connection ended without close_notify");
    return res;
}

Expected<Response> perform(const Request& request) {
    Handle handle;
    return handle.perform(request);
}

} // namespace quevra::http
