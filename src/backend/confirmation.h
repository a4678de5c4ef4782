#pragma once
// The per-file upload confirmation sent to the address the md5 check named.

#include "backend/backendConfig.h"
#include "backend/identity.h"
#include "utils/http_transport.h"
#include "utils/query.h"

namespace quevra::backend {

// Date stamp and signature of one file's confirmation: made once, before the
// transfer, and repeated unchanged on every sending.
struct ConfirmationStamp {
    std::string date;
    std::string auth_md5;
};

ConfirmationStamp makeConfirmationStamp(const BackendConfig& cfg, const RunIdentity& run);

// What a confirmation tells about one stored file; a value not measured is 0.
struct ConfirmedFile {
    std::string fileName; // its last component is sent
    std::string raw_md5;
    std::string md5;
    std::string key;
    std::int64_t point = 0;
    std::int64_t file_size = 0;
    std::int64_t media_type = 0;
    double duration = 0.0;
    std::int64_t video_width = 0;
    std::int64_t video_height = 0;
    std::int64_t fps = 0;
    std::int64_t orientation = 0;
};

// The 21 fields in the backend's order.
QueryFields confirmationFields(const RunIdentity& run, const ConfirmedFile& file,
                               const ConfirmationStamp& stamp);

// What one sending of a confirmation achieved.
struct ConfirmationAnswer {
    enum class Kind {
        Accepted,   // 2xx, and the body is no refusal
        Unanswered, // no answer, 5xx, 408 or 429: worth sending again later
        Refused,    // another status, or a JSON body whose status is a number other than 0
    };
    Kind kind = Kind::Unanswered;
    std::string detail; // for logs and the run report: the status, or the refusal's status
};

// How an answer of `status` with `body` counts. The backend's success body is
// not specified, so any 2xx body but a refusal is accepted.
ConfirmationAnswer classifyConfirmation(std::optional<long> status, const std::string& body);

// One sending to the record's call_back host and path, at the backend port,
// ended early by `bounds`.
ConfirmationAnswer sendConfirmation(const BackendConfig& cfg, const std::string& call_back,
                                    const QueryFields& fields, const RequestBounds& bounds = {});

} // namespace quevra::backend
