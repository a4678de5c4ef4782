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

// One sending to the record's call_back host and path, at the backend port.
// True when any answer came (its content is not read).
bool sendConfirmation(const BackendConfig& cfg, const std::string& call_back,
                      const QueryFields& fields);

} // namespace quevra::backend
