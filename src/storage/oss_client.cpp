/*
 * Carries out the object-store operations as signed HTTP requests to OSS. Each operation fills a
 * Request and passes it to perform, which builds the URL and the signed headers, borrows a
 * connection handle from the pool and turns a failed or non-2xx answer into a StoreError. The
 * operation then reads what it needs from the headers or the XML body. The pool has its own lock
 * and may be shared by several clients, so parallel requests each work on a handle of their own.
 */
#include "storage/oss_client.h"

#include "base/text.h"
#include "storage/oss_part_list.h"
#include "storage/oss_xml.h"
#include "utils/base64.h"
#include "utils/http.h"
#include "utils/url.h"

#include <openssl/evp.h>

#include <ctime>
#include <mutex>

namespace quevra::storage {

// Describes one request for the length of one call. The body is a view and the callbacks are
// pointers, so what they refer to must outlive perform. A query entry without a value is sent as a
// bare name.
struct OssClient::Request {
    std::string verb;
    std::string key;
    QueryList query;
    std::string contentType;
    std::string contentMd5;
    std::string_view body;
    bool hasBody = false;
    const SendProgress* progress = nullptr;
    // Caps an answer at 16 MiB, ample for XML; getObject raises it for whole objects.
    std::size_t maxAnswer = 16 * 1024 * 1024;
    const Cancelled* cancelled = nullptr;
};

namespace {

// Takes the error fields from the XML body where it has them. An answer without a body, as to a
// HEAD, still yields the status as message and the request id from the header.
StoreError error_from_response(const http::Response& res) {
    StoreError e;
    e.kind = ErrorKind::Refused;
    e.httpStatus = res.status;
    e.code = xml_text(res.body, "Code").value_or("");
    e.message = xml_text(res.body, "Message").value_or("");
    e.requestId =
        xml_text(res.body, "RequestId").value_or(res.header("x-oss-request-id").value_or(""));
    if (e.code.empty() && e.message.empty())
        e.message = "HTTP status " + std::to_string(res.status);
    return e;
}

// A success status that lacks what the operation answers.
StoreError bad_answer(long status, std::string message) {
    StoreError e;
    // The success status is kept, so transient() is false and the request does not count as worth
    // repeating.
    e.kind = ErrorKind::BadAnswer;
    e.httpStatus = status;
    e.message = std::move(message);
    return e;
}

} // namespace

// Content-MD5 is the base64 of the 16 raw digest bytes, 24 characters, not of their hex form.
std::string content_md5(std::string_view body) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(body.data(), body.size(), md, &len, EVP_md5(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

// Handles go back to the pool after every request: a handle keeps its
// connections, so keep-alive survives between parts and, with a shared pool,
// between files.
class ConnectionPool {
  public:
    // Takes the handle given back last, whose connection is the likeliest to be still open. A new
    // one is made only when none is idle, so the pool holds no more handles than were once in use
    // together.
    http::Handle take() {
        std::lock_guard lock(mu_);
        if (idle_.empty()) return http::Handle();
        http::Handle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
    }
    void give(http::Handle h) {
        std::lock_guard lock(mu_);
        idle_.push_back(std::move(h));
    }

  private:
    // Guards the idle list only. Requests run outside the lock, so a slow transfer does not hold
    // up the others.
    std::mutex mu_;
    std::vector<http::Handle> idle_;
};

std::shared_ptr<ConnectionPool> make_connection_pool() {
    return std::make_shared<ConnectionPool>();
}

// pool_ is initialised from options_, and members are initialised in the order of their
// declaration, so options_ must be declared before pool_.
OssClient::OssClient(Credentials cred, Endpoint endpoint, std::string bucket, ClientOptions options)
    : cred_(std::move(cred)), endpoint_(std::move(endpoint)), bucket_(std::move(bucket)),
      options_(std::move(options)),
      pool_(options_.connections ? options_.connections : make_connection_pool()) {}

OssClient::~OssClient() = default;

StoreFeatures OssClient::features() const {
    StoreFeatures f;
    f.crc64 = true;
    f.minPartSize = 100 * 1024;
    f.maxParts = 10000;
    return f;
}

StoreLocation OssClient::location() const {
    return {connect_base(endpoint_, bucket_), bucket_};
}

// Key and query are percent-encoded here: key "a b" with the bare query name "uploads" gives a URL
// ending in "/a%20b?uploads".
std::string OssClient::url(const Request& req) const {
    std::string out = connect_base(endpoint_, bucket_) + object_path(endpoint_, bucket_, req.key);
    char sep = '?';
    for (const auto& [name, value] : req.query) {
        out += sep + percent_encode(name);
        if (value) out += "=" + percent_encode(*value);
        sep = '&';
    }
    return out;
}

// Builds the headers together with the signature over them. Date, type and MD5 must go out exactly
// as they were signed, or the service refuses the request. Key and query enter the signature input
// unencoded, unlike in the URL.
std::vector<std::string> OssClient::signedHeaders(const Request& req) const {
    SignInput sign;
    sign.verb = req.verb;
    sign.contentMd5 = req.contentMd5;
    sign.contentType = req.contentType;
    sign.date = http_date(std::time(nullptr));
    // Put among the signed headers, the token is covered by the signature and also sent by the
    // loop below.
    if (!cred_.securityToken.empty())
        sign.headers.emplace_back("x-oss-security-token", cred_.securityToken);
    sign.bucket = bucket_;
    sign.key = req.key;
    sign.query = req.query;

    std::vector<std::string> out = {"Date: " + sign.date,
                                    "Authorization: " + authorization_v1(cred_, sign)};
    for (const auto& [n, v] : sign.headers)
        out.push_back(n + ": " + v);
    // libcurl would otherwise add an unsigned form Content-Type to POSTs.
    out.push_back("Content-Type: " + req.contentType);
    if (!req.contentMd5.empty()) out.push_back("Content-MD5: " + req.contentMd5);
    return out;
}

// Sends one request, once; repeating it is left to the caller. Only a 2xx status is a success, so
// a redirect also comes back as a Refused error.
StoreResult<http::Response> OssClient::perform(const Request& req) {
    http::Request request;
    request.method = req.verb;
    request.url = url(req);
    request.headers = signedHeaders(req);
    request.body = req.body;
    // The pointer may be null, and the function it points to may be empty, as the default
    // arguments are; both are checked.
    if (req.progress && *req.progress) request.onSent = *req.progress;
    if (req.cancelled && *req.cancelled) request.cancelled = *req.cancelled;
    request.uploadBufferSize = options_.uploadBufferSize;
    request.maxAnswerBytes = req.maxAnswer;
    request.limits = {options_.connectTimeoutSeconds, options_.stallSeconds, {}};
    request.connectTo = options_.connectToAddress;
    request.caFile = options_.caFile;

    http::Handle handle = pool_->take();
    auto answer = handle.perform(request);
    // The handle goes back before the answer is examined, so the error returns below do not lose
    // it.
    pool_->give(std::move(handle));
    if (!answer) return local_store_error(ErrorKind::NoAnswer, answer.error());
    if (answer->status < 200 || answer->status > 299) return error_from_response(*answer);
    return std::move(*answer);
}

StoreResult<PutResult> OssClient::putObject(const std::string& key, std::string_view body,
                                            const SendProgress& progress) {
    Request req{"PUT", key,  {},       "application/octet-stream", content_md5(body),
                body,  true, &progress};
    auto res = perform(req);
    if (!res) return res.error();
    PutResult out{res->header("etag").value_or(""), std::nullopt};
    // A missing header or one that is not a number leaves the CRC unset, so callers must allow for
    // its absence.
    if (auto crc = res->header("x-oss-hash-crc64ecma")) out.crc64 = parse_u64(*crc);
    return out;
}

StoreResult<std::string> OssClient::initiateMultipartUpload(const std::string& key) {
    Request req{"POST", key,    {{"uploads", std::nullopt}}, "application/octet-stream", "", {},
                true,   nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    auto id = xml_text(res->body, "UploadId");
    // Without an id no part could be sent and the upload could not be aborted, so a 2xx answer
    // lacking it is an error.
    if (!id || id->empty()) return bad_answer(res->status, "no UploadId in the answer");
    return *id;
}

StoreResult<PutResult> OssClient::uploadPart(const std::string& key, const std::string& uploadId,
                                             int partNumber, std::string_view body,
                                             const SendProgress& progress,
                                             const Cancelled& cancelled) {
    Request req{"PUT",
                key,
                {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}},
                "application/octet-stream",
                content_md5(body),
                body,
                true,
                &progress};
    req.cancelled = &cancelled;
    auto res = perform(req);
    if (!res) return res.error();
    PutResult out{res->header("etag").value_or(""), std::nullopt};
    if (auto crc = res->header("x-oss-hash-crc64ecma")) out.crc64 = parse_u64(*crc);
    // Completion names every part by its ETag, so a part without one could not be used.
    if (out.etag.empty())
        return bad_answer(res->status, "no ETag for part " + std::to_string(partNumber));
    return out;
}

StoreResult<std::vector<PartInfo>> OssClient::listParts(const std::string& key,
                                                        const std::string& uploadId) {
    std::vector<PartInfo> parts;
    int marker = 0;
    // Gathers the pages into one list. A nextMarker of 1000 makes the next request ask for the
    // parts after number 1000; 0 ends the loop. If a later page fails, the error is returned and
    // the parts read so far are dropped.
    for (;;) {
        QueryList q{{"uploadId", uploadId},
                    {"max-parts", std::to_string(options_.listPartsPageSize)}};
        if (marker) q.emplace_back("part-number-marker", std::to_string(marker));
        Request req{"GET", key, q, "", "", {}, false, nullptr};
        auto res = perform(req);
        if (!res) return res.error();
        auto page = parse_part_list_page(res->body, marker);
        if (!page) return bad_answer(res->status, page.error());
        parts.insert(parts.end(), page->parts.begin(), page->parts.end());
        if (!page->nextMarker) break;
        marker = page->nextMarker;
    }
    return parts;
}

StoreResult<PutResult> OssClient::completeMultipartUpload(const std::string& key,
                                                          const std::string& uploadId,
                                                          const std::vector<PartInfo>& parts) {
    std::string xml = "<CompleteMultipartUpload>";
    // The parts are written in the order given, so the caller must pass them ascending. ETags may
    // contain quotes, hence the escaping.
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

StoreResult<void> OssClient::abortMultipartUpload(const std::string& key,
                                                  const std::string& uploadId) {
    // An upload already gone comes back as a Refused error with status 404; the caller decides
    // whether that matters.
    Request req{"DELETE", key, {{"uploadId", uploadId}}, "", "", {}, false, nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    return {};
}

StoreResult<ObjectInfo> OssClient::headObject(const std::string& key) {
    Request req{"HEAD", key, {}, "", "", {}, false, nullptr};
    auto res = perform(req);
    if (!res) return res.error();
    ObjectInfo info;
    // A HEAD answer has no body, so the size comes from its header; a missing or unreadable length
    // gives 0.
    info.size = parse_u64(res->header("content-length").value_or("")).value_or(0);
    info.etag = res->header("etag").value_or("");
    if (auto crc = res->header("x-oss-hash-crc64ecma")) info.crc64 = parse_u64(*crc);
    return info;
}

StoreResult<std::string> OssClient::getObject(const std::string& key) {
    Request req{"GET", key, {}, "", "", {}, false, nullptr};
    // Raises the cap to 1 GiB, since the whole object is held in memory.
    req.maxAnswer = std::size_t{1} << 30;
    auto res = perform(req);
    if (!res) return res.error();
    return std::move(res->body);
}

// The endpoint is parsed each time a store is opened, so a bad setting shows up as that call's
// error, not when the factory is made. Every store gets the same options; a connection pool set
// there is shared between them, otherwise each client makes its own.
StoreFactory oss_store_factory(std::string endpoint, std::string bucket, ClientOptions options) {
    return
        [endpoint = std::move(endpoint), bucket = std::move(bucket), options = std::move(options)](
            const Credentials& credentials) -> Expected<std::unique_ptr<ObjectStore>> {
            auto ep = parse_endpoint(endpoint);
            if (!ep) return ep.failure();
            return std::unique_ptr<ObjectStore>(
                std::make_unique<OssClient>(credentials, std::move(*ep), bucket, options));
        };
}

} // namespace quevra::storage
