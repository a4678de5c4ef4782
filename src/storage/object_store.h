#pragma once
// The object-store seam: the operations an upload needs from a bucket, with
// the service's errors as values. The resumable upload and the pipeline work
// on this interface only; OssClient is its implementation for OSS. A store
// proves itself by passing the conformance suite in tests/storage.

#include "base/expected.h"
#include "storage/oss_signer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::storage {

struct StoreError {
    // NoAnswer, Refused or BadAnswer from the service; the kinds of a local
    // file (FileUnreadable, FileChanged, CrcMismatch, TooManyParts) and
    // Stopped arise on this side, with httpStatus 0 and no code.
    ErrorKind kind = ErrorKind::Failed;
    long httpStatus = 0; // 0: no HTTP answer
    std::string code;    // the service's own error code when Refused, e.g. "InvalidPart"
    std::string message; // the service's message, the transport's reason or what failed here
    std::string requestId;
    // One line for logs: status, code (or kind), message, request id. Never
    // credentials, signatures or the string to sign, whatever the server echoed.
    std::string describe() const;
    // Worth sending again: no answer at all, or a server-side 5xx.
    bool transient() const { return kind == ErrorKind::NoAnswer || httpStatus >= 500; }
};

// An error that arose on this side: a kind and what failed.
inline StoreError local_store_error(ErrorKind kind, std::string message) {
    StoreError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

template <class T> using StoreResult = Expected<T, StoreError>;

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

// What the upload may count on beyond the operations themselves.
struct StoreFeatures {
    // Uploads, parts, listed parts, completions and heads answer the CRC-64
    // (ECMA-182, as OSS's x-oss-hash-crc64ecma) of what was stored; the upload
    // then refuses an object whose CRC differs from the file's. Without it,
    // the Content-MD5 of every body is the only end-to-end check.
    bool crc64 = false;
    // Every part but the last must hold at least this many bytes.
    std::uint64_t minPartSize = 0;
    // Highest part number a multipart upload may use.
    int maxParts = 10000;
};

// Where a store's objects live: checkpoints and the journal of begun uploads
// are kept per location, so a changed setting never resumes an upload of
// another bucket.
struct StoreLocation {
    std::string endpoint; // scheme://host[:port]
    std::string bucket;
};

// Bytes just handed to the connection (a delta), called while a body goes out.
using SendProgress = std::function<void(std::uint64_t bytes)>;
// Asked while a request goes on: true ends it at once, as a failure.
using Cancelled = std::function<bool()>;

// Every operation may be called from several threads at once (the parts of an
// upload go out in parallel). Keys are raw UTF-8; the store encodes them.
// A missing object or upload is refused with HTTP 404; a multipart completion
// that names a part not stored with that ETag is refused with the code
// "InvalidPart", one whose parts are not strictly ascending with
// "InvalidPartOrder": the upload acts on these.
class ObjectStore {
  public:
    virtual ~ObjectStore() = default;

    virtual StoreFeatures features() const = 0;
    virtual StoreLocation location() const = 0;

    virtual StoreResult<ObjectInfo> headObject(const std::string& key) = 0;
    // Whole object in memory: for checks and small objects only.
    virtual StoreResult<std::string> getObject(const std::string& key) = 0;
    // Replaces an object of the same key.
    virtual StoreResult<PutResult> putObject(const std::string& key, std::string_view body,
                                             const SendProgress& progress = {}) = 0;
    // The upload id.
    virtual StoreResult<std::string> initiateMultipartUpload(const std::string& key) = 0;
    // Sending a part number again replaces the part.
    virtual StoreResult<PutResult> uploadPart(const std::string& key, const std::string& uploadId,
                                              int partNumber, std::string_view body,
                                              const SendProgress& progress = {},
                                              const Cancelled& cancelled = {}) = 0;
    // Every part stored so far, ascending by number.
    virtual StoreResult<std::vector<PartInfo>> listParts(const std::string& key,
                                                         const std::string& uploadId) = 0;
    // Parts by number and ETag, ascending; parts stored but not named are dropped.
    virtual StoreResult<PutResult> completeMultipartUpload(const std::string& key,
                                                           const std::string& uploadId,
                                                           const std::vector<PartInfo>& parts) = 0;
    virtual StoreResult<void> abortMultipartUpload(const std::string& key,
                                                   const std::string& uploadId) = 0;
};

// Opens the store with one record's temporary credentials; fails when the
// store's settings cannot address it.
using StoreFactory =
    std::function<Expected<std::unique_ptr<ObjectStore>>(const Credentials& credentials)>;

} // namespace quevra::storage
