#pragma once

#include "backend/backendConfig.h"
#include "backend/identity.h"
#include "utils/http_transport.h"

#include <optional>

namespace quevra::backend {

struct CheckResult {
    int status = 0; // 0 upload, -80 already uploaded, -4, or -10000 for any other status
    std::optional<std::string> key;
    std::optional<std::string> call_back;
};

// Asks whether content of this MD5 (as hashed, before any re-encoding) and
// extension is known for the run. An error when there is no answer, it is not
// a JSON object, status is missing, or key/call_back is missing or unusable
// with status 0 (an empty key, an address without a host or with blanks or
// control characters). `bounds` may end the request early.
Expected<CheckResult> checkMD5(const BackendConfig& cfg, const RunIdentity& run,
                               const std::string& raw_md5, const std::string& extension,
                               const RequestBounds& bounds = {});

// The answer-reading half, exposed for tests of malformed answers.
Expected<CheckResult> parseCheckAnswer(const std::string& answer);

} // namespace quevra::backend
