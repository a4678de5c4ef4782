#pragma once
// The object store of OSS, on the HTTP wrapper. Every call signs with the
// temporary credentials, is safe to call from several threads at once
// (connections are pooled per call), and returns its failure as a value: HTTP
// status plus the OSS error code and message.

#include "base/expected.h"
#include "storage/object_store.h"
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

class OssClient : public ObjectStore {
  public:
    OssClient(Credentials cred, Endpoint endpoint, std::string bucket, ClientOptions options = {});
    ~OssClient() override;
    OssClient(const OssClient&) = delete;
    OssClient& operator=(const OssClient&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    const std::string& bucket() const { return bucket_; }

    // Answers CRC-64 everywhere; parts of at least 100 KB but the last.
    StoreFeatures features() const override;
    StoreLocation location() const override;

    StoreResult<ObjectInfo> headObject(const std::string& key) override;
    StoreResult<std::string> getObject(const std::string& key) override;
    // Content-MD5 is computed from the body and sent with every upload.
    StoreResult<PutResult> putObject(const std::string& key, std::string_view body,
                                     const SendProgress& progress = {}) override;
    StoreResult<std::string> initiateMultipartUpload(const std::string& key) override;
    StoreResult<PutResult> uploadPart(const std::string& key, const std::string& uploadId,
                                      int partNumber, std::string_view body,
                                      const SendProgress& progress = {},
                                      const Cancelled& cancelled = {}) override;
    // All parts, following part-number-marker pages.
    StoreResult<std::vector<PartInfo>> listParts(const std::string& key,
                                                 const std::string& uploadId) override;
    StoreResult<PutResult> completeMultipartUpload(const std::string& key,
                                                   const std::string& uploadId,
                                                   const std::vector<PartInfo>& parts) override;
    StoreResult<void> abortMultipartUpload(const std::string& key,
                                           const std::string& uploadId) override;

    struct Request;

  private:
    std::string url(const Request& req) const;
    // Date, Authorization and the headers they sign.
    std::vector<std::string> signedHeaders(const Request& req) const;
    StoreResult<http::Response> perform(const Request& req);

    Credentials cred_;
    Endpoint endpoint_;
    std::string bucket_;
    ClientOptions options_;
    std::shared_ptr<ConnectionPool> pool_;
};

std::shared_ptr<ConnectionPool> make_connection_pool();

// Opens OSS clients for the endpoint setting and bucket; an endpoint setting
// that cannot be read fails each opening with the reason.
StoreFactory oss_store_factory(std::string endpoint, std::string bucket,
                               ClientOptions options = {});

// base64 of the raw MD5 of `body`: the Content-MD5 header value.
std::string content_md5(std::string_view body);

} // namespace quevra::storage
