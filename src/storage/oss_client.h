#pragma once
// A client for the OSS operations that uploads need, on the HTTP wrapper.
// Every call signs with the temporary credentials, is safe to call from
// several threads at once (connections are pooled per call), and returns its
// failure as a value: HTTP status plus the OSS error code and message.

#include "base/expected.h"
#include "storage/oss_address.h"
#include "storage/oss_signer.h"
#include "utils/http.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::storage {

struct OssError {
    // NoAnswer, Refused or BadAnswer from the service; the kinds of a local
    // file (FileUnreadable, FileChanged, CrcMismatch, TooManyParts) and
    // Stopped arise on this side, with httpStatus 0 and no code.
    ErrorKind kind = ErrorKind::Failed;
    long httpStatus = 0; // 0: no HTTP answer
    std::string code;    // OSS's own error code when Refused, e.g. "SignatureDoesNotMatch"
    std::string message; // OSS message, the transport's reason or what failed here
    std::string requestId;
    // One line for logs: status, code (or kind), message, request id. Never
    // credentials, signatures or the string to sign, whatever the server echoed.
    std::string describe() const;
    // Worth sending again: no answer at all, or a server-side 5xx.
    bool transient() const { return kind == ErrorKind::NoAnswer || httpStatus >= 500; }
};

// An error that arose on this side: a kind and what failed.
inline OssError local_oss_error(ErrorKind kind, std::string message) {
    OssError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

template <class T> using OssResult = Expected<T, OssError>;

// Open connections to the service, kept between requests: a client takes one
// for each request and gives it back after. Shared by the clients of one
// worker, it keeps connections warm from file to file, whatever credentials
// sign the requests.
class ConnectionPool;

struct ClientOptions {
    long connectTimeoutSeconds = 30;
    // A transfer that moves fewer than 1 byte/s for this long is abandoned.
    long stallSeconds = 60;
    // Tests: connect to this address instead of resolving the host name, so
    // virtual-hosted requests can reach a loopback server.
    std::string connectToAddress;
    std::string caFile; // extra trust anchor; verification itself stays on
    int listPartsPageSize = 1000;
    std::size_t uploadBufferSize = 128 * 1024; // also the progress granularity
    // Connections to use and keep; none: the client keeps its own.
    std::shared_ptr<ConnectionPool> connections;
};

struct PartInfo {
    int number = 0;
    std::uint64_t size = 0;
    std::string etag; // as the server sent it, quotes included
    std::optional<std::uint64_t> crc64;
};

struct PutResult {
    std::string etag;
    std::optional<std::uint64_t> crc64;
};

struct ObjectInfo {
    std::uint64_t size = 0;
    std::string etag;
    std::optional<std::uint64_t> crc64;
};

// Bytes just handed to the connection (a delta), called while a body goes out.
using SendProgress = std::function<void(std::uint64_t bytes)>;
// Asked while a request goes on: true ends it at once, as a failure.
using Cancelled = std::function<bool()>;

class OssClient {
  public:
    OssClient(Credentials cred, Endpoint endpoint, std::string bucket, ClientOptions options = {});
    ~OssClient();
    OssClient(const OssClient&) = delete;
    OssClient& operator=(const OssClient&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    const std::string& bucket() const { return bucket_; }

    // Content-MD5 is computed from the body and sent with every upload.
    OssResult<PutResult> putObject(const std::string& key, std::string_view body,
                                   const SendProgress& progress = {});
    OssResult<std::string> initiateMultipartUpload(const std::string& key);
    OssResult<PutResult> uploadPart(const std::string& key, const std::string& uploadId,
                                    int partNumber, std::string_view body,
                                    const SendProgress& progress = {},
                                    const Cancelled& cancelled = {});
    // All parts, following part-number-marker pages.
    OssResult<std::vector<PartInfo>> listParts(const std::string& key, const std::string& uploadId);
    // Parts by number and ETag, ascending.
    OssResult<PutResult> completeMultipartUpload(const std::string& key,
                                                 const std::string& uploadId,
                                                 const std::vector<PartInfo>& parts);
    OssResult<void> abortMultipartUpload(const std::string& key, const std::string& uploadId);
    OssResult<ObjectInfo> headObject(const std::string& key);
    // Whole object in memory: for tests and small objects only.
    OssResult<std::string> getObject(const std::string& key);

    struct Request;

  private:
    std::string url(const Request& req) const;
    // Date, Authorization and the headers they sign.
    std::vector<std::string> signedHeaders(const Request& req) const;
    OssResult<http::Response> perform(const Request& req);

    Credentials cred_;
    Endpoint endpoint_;
    std::string bucket_;
    ClientOptions options_;
    std::shared_ptr<ConnectionPool> pool_;
};

std::shared_ptr<ConnectionPool> make_connection_pool();

// base64 of the raw MD5 of `body`: the Content-MD5 header value.
std::string content_md5(std::string_view body);

} // namespace quevra::storage
