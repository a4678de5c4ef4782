#include "storage/oss_client.h"

#include "base/text.h"
#include "storage/oss_part_list.h"
#include "storage/oss_xml.h"
#include "utils/base64.h"
#include "utils/http_transport.h"
#include "utils/url.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>

namespace quevra::storage {

struct OssClient::Request {
    std::string verb;
    std::string key;
    QueryList query;
    std::string contentType;
    std::string contentMd5;
    std::string_view body;
    bool hasBody = false;
    const SendProgress* progress = nullptr;
    std::size_t maxAnswer = 16 * 1024 * 1024;
};

struct OssClient::Response {
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

namespace {

struct BodyReader {
    std::string_view body;
    std::size_t offset = 0;
    const SendProgress* progress = nullptr;
};

size_t read_body(char* buffer, size_t size, size_t nitems, void* user) {
    auto* r = static_cast<BodyReader*>(user);
    const std::size_t n = std::min(size * nitems, r->body.size() - r->offset);
    std::copy_n(r->body.data() + r->offset, n, buffer);
    r->offset += n;
    if (n > 0 && r->progress && *r->progress) (*r->progress)(n);
    return n;
}

int seek_body(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<BodyReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    r->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct BodySink {
    std::string* body;
    std::size_t limit;
    bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * nmemb;
    if (sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

size_t write_header(char* data, size_t size, size_t nmemb, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    const size_t n = size * nmemb;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) headers->clear(); // a new status line (100 Continue)
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(line.substr(0, colon));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    (*headers)[name] = std::string(value);
    return n;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
}

OssError error_from_response(const OssClient::Response& res) {
    OssError e;
    e.httpStatus = res.status;
    e.code = xml_text(res.body, "Code").value_or("");
    e.message = xml_text(res.body, "Message").value_or("");
    e.requestId =
        xml_text(res.body, "RequestId").value_or(res.header("x-oss-request-id").value_or(""));
    if (e.code.empty() && e.message.empty())
        e.message = "HTTP status " + std::to_string(res.status);
    return e;
}

} // namespace

std::string OssError::describe() const {
    std::string out = httpStatus ? "HTTP " + std::to_string(httpStatus) : std::string("no answer");
    if (!code.empty()) out += " " + code;
    if (!message.empty()) out += ": " + message;
    if (!requestId.empty()) out += " (request " + requestId + ")";
    return out;
}

std::string content_md5(std::string_view body) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(body.data(), body.size(), md, &len, EVP_md5(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

struct OssClient::HandlePool {
    std::mutex mu;
    std::vector<CURL*> idle;
    ~HandlePool() {
        for (CURL* c : idle)
            curl_easy_cleanup(c);
    }
    CURL* take() {
        {
            std::lock_guard lock(mu);
            if (!idle.empty()) {
                CURL* c = idle.back();
                idle.pop_back();
                return c;
            }
        }
        return curl_easy_init();
    }
    void give(CURL* c) {
        std::lock_guard lock(mu);
        idle.push_back(c);
    }
};

OssClient::OssClient(Credentials cred, Endpoint endpoint, std::string bucket, ClientOptions options)
    : cred_(std::move(cred)), endpoint_(std::move(endpoint)), bucket_(std::move(bucket)),
      options_(std::move(options)), pool_(std::make_unique<HandlePool>()) {
    ensure_curl_initialised();
}

OssClient::~OssClient() = default;

OssResult<OssClient::Response> OssClient::perform(Request& req) {
    CURL* c = pool_->take();
    if (!c) return OssError{0, "", "cannot create a connection object", ""};
    // Handles go back to the pool even on failure: libcurl keeps the connection
    // cache with the handle, so keep-alive survives between parts.
    struct Return {
        HandlePool* pool;
        CURL* c;
        ~Return() { pool->give(c); }
    } giveBack{pool_.get(), c};
    curl_easy_reset(c);

    SignInput sign;
    sign.verb = req.verb;
    sign.contentMd5 = req.contentMd5;
    sign.contentType = req.contentType;
    sign.date = http_date(std::time(nullptr));
    if (!cred_.securityToken.empty())
        sign.headers.emplace_back("x-oss-security-token", cred_.securityToken);
    sign.bucket = bucket_;
    sign.key = req.key;
    sign.query = req.query;

    std::string url = connect_base(endpoint_, bucket_) + object_path(endpoint_, bucket_, req.key);
    char sep = '?';
    for (const auto& [name, value] : req.query) {
        url += sep + percent_encode(name);
        if (value) url += "=" + percent_encode(*value);
        sep = '&';
    }

    Slist headers;
    append(headers, "Date: " + sign.date);
    append(headers, "Authorization: " + authorization_v1(cred_, sign));
    for (const auto& [n, v] : sign.headers)
        append(headers, n + ": " + v);
    // curl would otherwise add an unsigned form Content-Type to POSTs.
    append(headers, "Content-Type: " + req.contentType);
    if (!req.contentMd5.empty()) append(headers, "Content-MD5: " + req.contentMd5);
    append(headers, "Expect:"); // no 100-continue round trip per part

    Response res;
    BodyReader reader{req.body, 0, req.progress};
    BodySink sink{&res.body, req.maxAnswer};
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &res.headers);
    Slist connectTo;
    if (!options_.connectToAddress.empty()) {
        append(connectTo, "::" + options_.connectToAddress + ":");
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    }
    if (req.verb == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (req.verb == "PUT") {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else if (req.verb == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else if (req.verb != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.verb.c_str());
    }
    if (req.verb == "PUT" || req.verb == "POST") {
        curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(c, CURLOPT_READDATA, &reader);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seek_body);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);
        curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE,
                         static_cast<long>(options_.uploadBufferSize));
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        OssError e;
        e.message = sink.overflow ? "answer too large"
                    : errbuf[0]   ? std::string(errbuf)
                                  : std::string(curl_easy_strerror(rc));
        return e;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    if (res.status < 200 || res.status > 299) return error_from_response(res);
    return res;
}

OssResult<PutResult> OssClient::putObject(const std::string& key, std::string_view body,
                                          const SendProgress& progress) {
    Request req{"PUT", key,  {},       "application/octet-stream", content_md5(body),
                body,  true, &progress};
    auto res = perform(req);
    if (!res) return res.error();
    PutResult out{res->header("etag").value_or(""), std::nullopt};
    if (auto crc = res->header("x-oss-hash-crc64ecma")) out.crc64 = parse_u64(*crc);
    return out;
}

OssResult<std::string> OssClient::initiateMultipartUpload(const std::string& key) {
    Request req{"POST", key,    {{"uploads", std::nullopt}}, "application/octet-stream", "", {},
                true,   nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    auto id = xml_text(res->body, "UploadId");
    if (!id || id->empty()) return OssError{res->status, "", "no UploadId in the answer", ""};
    return *id;
}

OssResult<PutResult> OssClient::uploadPart(const std::string& key, const std::string& uploadId,
                                           int partNumber, std::string_view body,
                                           const SendProgress& progress) {
    Request req{"PUT",
                key,
                {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}},
                "application/octet-stream",
                content_md5(body),
                body,
                true,
                &progress};
    auto res = perform(req);
    if (!res) return res.error();
    PutResult out{res->header("etag").value_or(""), std::nullopt};
    if (auto crc = res->header("x-oss-hash-crc64ecma")) out.crc64 = parse_u64(*crc);
    if (out.etag.empty())
        return OssError{res->status, "", "no ETag for part " + std::to_string(partNumber), ""};
    return out;
}

OssResult<std::vector<PartInfo>> OssClient::listParts(const std::string& key,
                                                      const std::string& uploadId) {
    std::vector<PartInfo> parts;
    int marker = 0;
    for (;;) {
        QueryList q{{"uploadId", uploadId},
                    {"max-parts", std::to_string(options_.listPartsPageSize)}};
        if (marker) q.emplace_back("part-number-marker", std::to_string(marker));
        Request req{"GET", key, q, "", "", {}, false, nullptr};
        auto res = perform(req);
        if (!res) return res.error();
        auto page = parse_part_list_page(res->body, marker);
        if (!page) return OssError{res->status, "", page.error(), ""};
        parts.insert(parts.end(), page->parts.begin(), page->parts.end());
        if (!page->nextMarker) break;
        marker = page->nextMarker;
    }
    return parts;
}

OssResult<PutResult> OssClient::completeMultipartUpload(const std::string& key,
                                                        const std::string& uploadId,
                                                        const std::vector<PartInfo>& parts) {
    std::string xml = "<CompleteMultipartUpload>";
    for (const auto& p : parts)
        xml += "<Part><PartNumber>" + std::to_string(p.number) + "</PartNumber><ETag>" +
               xml_escape(p.etag) + "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    Request req{"POST", key,    {{"uploadId", uploadId}}, "application/xml", content_md5(xml), xml,
                true,   nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    PutResult out{xml_text(res->body, "ETag").value_or(res->header("etag").value_or("")),
                  std::nullopt};
    if (auto crc = res->header("x-oss-hash-crc64ecma")) out.crc64 = parse_u64(*crc);
    return out;
}

OssResult<void> OssClient::abortMultipartUpload(const std::string& key,
                                                const std::string& uploadId) {
    Request req{"DELETE", key, {{"uploadId", uploadId}}, "", "", {}, false, nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    return {};
}

OssResult<ObjectInfo> OssClient::headObject(const std::string& key) {
    Request req{"HEAD", key, {}, "", "", {}, false, nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    ObjectInfo info;
    info.size = parse_u64(res->header("content-length").value_or("")).value_or(0);
    info.etag = res->header("etag").value_or("");
    if (auto crc = res->header("x-oss-hash-crc64ecma")) info.crc64 = parse_u64(*crc);
    return info;
}

OssResult<std::string> OssClient::getObject(const std::string& key) {
    Request req{"GET", key, {}, "", "", {}, false, nullptr};
    req.maxAnswer = std::size_t{1} << 30;
    auto res = perform(req);
    if (!res) return res.error();
    return std::move(res->body);
}

} // namespace quevra::storage
