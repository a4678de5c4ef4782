#pragma once

#include "backend/backendConfig.h"
#include "backend/identity.h"

#include <optional>

namespace quevra::backend {

struct SmsAnswer {
    enum class Outcome {
        Ok,
        NoAnswer,   // no answer or an empty one
        Unparsable, // not JSON, or a field missing
    };
    Outcome outcome = Outcome::NoAnswer;
    UserId uid;
    // The code the backend sent to the phone; nullopt when the backend wrote
    // something other than a text there (the login then fails).
    std::optional<std::string> code;
    std::string name;
};

// Asks the backend to send an SMS code to `tel` (fields tel, patchca, sign,
// uuid in this order).
SmsAnswer requestSmsCode(const BackendConfig& cfg, const std::string& tel,
                         const std::string& patchca, const std::string& uuid);

// Whether the code the user typed is the one the backend sent: compared
// without regard to ASCII case, and a code of one character or none never
// matches.
bool smsCodeMatches(const std::optional<std::string>& sent, const std::string& typed);

// Reads an SMS answer body (exposed for tests of malformed answers).
SmsAnswer parseSmsAnswer(const std::string& body);

} // namespace quevra::backend
