#pragma once
// Short-lived object-storage credentials, fetched encrypted from the backend.

#include "backend/backendConfig.h"
#include "backend/confirmation.h"

namespace quevra::backend {

struct StsCredentials {
    std::string accessKeyId;
    std::string securityToken;
    std::string accessKeySecret;
};

// uid text + activity id + phone number, cut to 16 characters: the AES key.
// Shorter texts fit no AES key; callers get an error.
Expected<std::string> sts_key_text(const RunIdentity& run);

// One credential request, ended early by `bounds`. Fails at once, without a
// request, when the key text is shorter than 16 characters, since no answer
// could ever be decrypted.
Expected<StsCredentials> getAliSTS(const BackendConfig& cfg, const RunIdentity& run,
                                   const RequestBounds& bounds = {});

// Decrypts and reads an answer body (exposed for tests of malformed answers).
Expected<StsCredentials> parseStsAnswer(const BackendConfig& cfg, const RunIdentity& run,
                                        const std::string& answer);

} // namespace quevra::backend
