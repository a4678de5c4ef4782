#pragma once
// The per-file upload confirmation sent to the address the md5 check named.

#include "backend/backendConfig.h"
#include "core/fileStructure.h"
#include "utils/query.h"

namespace quevra::backend {

// Date stamp and signature of one file's confirmation: made once, before the
// transfer, and repeated unchanged on every sending.
struct ConfirmationStamp {
    std::string date;
    std::string auth_md5;
};

struct RunIdentity {
    UserId uid;
    std::string tel;
    std::int64_t activity_id = 0;
};

ConfirmationStamp makeConfirmationStamp(const BackendConfig& cfg, const RunIdentity& run);

// The 21 fields in the backend's order. Absent measurements are sent as 0.
QueryFields confirmationFields(const RunIdentity& run, const fileStructure& item,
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

// One sending to the record's call_back host and path, at the backend port.
ConfirmationAnswer sendConfirmation(const BackendConfig& cfg, const std::string& call_back,
                                    const QueryFields& fields);

} // namespace quevra::backend
