#pragma once
// OSS as its SDKs see it, on a cpp-httplib server: V1 and V4 signatures with
// STS tokens, simple and multipart uploads, reads, and OSS's refusals. Routes
// on the Host header: "<bucket>." prefix -> virtual-hosted, an IP literal,
// localhost or the bare endpoint -> path style "/<bucket>/<key>".
//
// Tests look inside through unsigned control routes under "/-/", path style
// only (no bucket name can start with "-", and a virtual-hosted "/-/x" is an
// object like any other):
//   GET  /-/record   every request so far, as JSON (see RequestRecord)
//   POST /-/reset    forget the record
//   POST /-/faults   fault switches, as query parameters:
//        fail_part=N [status=500]       answer part N with that status
//        drop_part=N [drop_after=BYTES] read that much of part N, then cut the connection
//        times=K                        how often the two above apply (default: always)
//        delay_ms=MS                    answer every OSS request that much later
//        bad_crc=1                      report a wrong x-oss-hash-crc64ecma for whole objects
//        expired=1                      treat every credential as expired
//        clear=1                        all switches off (applied first)

#include "oss_credentials.h"
#include "oss_store.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::standin {

struct OssServiceOptions {
    std::filesystem::path dataFolder;
    std::string bucket = "quevra-test";
    // The region endpoint name (e.g. "oss-cn-beijing.aliyuncs.com"); a Host of
    // exactly this name is path style. Empty: any name's first label is taken
    // as the bucket.
    std::string endpoint;
    // The region V4 signatures must be scoped to.
    std::string region = "cn-beijing";
};

// One request as the stand-in saw it. Times are microseconds since the
// service started; bytes are body bytes received, whether or not stored.
struct RequestRecord {
    std::uint64_t seq = 0;
    std::string method;
    std::string op; // PutObject, UploadPart, InitiateMultipartUpload, ListParts, ...
    std::string key;
    int part = 0;
    std::uint64_t bytes = 0;
    int status = 0;
    std::int64_t startUs = 0;
    std::int64_t endUs = 0;
    int clientPort = 0; // tells the client's connections apart
};

// The parts a CompleteMultipartUpload body lists, in its order: a
// <CompleteMultipartUpload> root of <Part> elements, each with a decimal
// <PartNumber> and an <ETag> (empty when absent: no part has that ETag).
// nullopt for a body OSS answers MalformedXML.
std::optional<std::vector<OssStore::CompleteRequestPart>>
complete_request_parts(std::string_view body);

class OssService {
  public:
    OssService(OssServiceOptions options, CredentialLookup& credentials);
    ~OssService();

    // Every request of the server is taken as one for object storage.
    void registerRoutes(httplib::Server& server);

    // For a server shared with other services: whether the request is
    // addressed to this bucket, by Host or, path style, by its first segment,
    // or is one of the control routes.
    bool serves(const httplib::Request& req) const;
    // GET, HEAD, POST and DELETE; PUT comes with its body still unread.
    void handle(const httplib::Request& req, httplib::Response& res);
    void handlePut(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader);

    std::vector<RequestRecord> records() const;
    std::string recordsJson() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace quevra::standin
