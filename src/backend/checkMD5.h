#pragma once

#include "backend/backendConfig.h"
#include "core/fileStructure.h"

#include <optional>

namespace quevra::backend {

struct CheckResult {
    int status = 0; // 0 upload, -80 already uploaded, -4, or -10000 for any other status
    std::optional<std::string> key;
    std::optional<std::string> call_back;
};

// Asks whether the record's content (raw_md5) is known. Reads the record's
// uid, tel, activity_id, raw_md5 and extension. An error when there is no
// answer, it is not a JSON object, status is missing, or key/call_back is
// missing or unusable with status 0 (an empty key, an address without a host
// or with blanks or control characters).
Expected<CheckResult> checkMD5(const BackendConfig& cfg, const fileStructure& item);

// The answer-reading half, exposed for tests of malformed answers.
Expected<CheckResult> parseCheckAnswer(const std::string& answer);

} // namespace quevra::backend
