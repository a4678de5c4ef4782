#pragma once
// The login's steps over the backend: a captcha, the SMS code, then the check
// of the typed code and the user's activity list. The login dialog and the
// terminal login are views over it: they ask for the texts and show the
// status texts it gives, which are the same in both.

#include "backend/backendConfig.h"
#include "backend/captcha.h"
#include "core/fileStructure.h"

#include <optional>
#include <string>

namespace quevra {

struct LoginUser {
    UserId uid;
    std::string name;
};

// What a successful login hands to the run.
struct LoginResult {
    LoginUser user;
    std::string activityAnswer; // the activity list exactly as received, more than 10 bytes
    std::string tel;            // the phone number at the moment of success
};

class LoginSession {
  public:
    // One uuid for the whole login: every captcha and the SMS request carry it.
    explicit LoginSession(backend::BackendConfig cfg);

    const std::string& uuid() const { return uuid_; }
    const backend::BackendConfig& backend() const { return cfg_; }

    // One captcha fetch; the error is the status text.
    Expected<backend::Picture> captcha() const;

    struct SmsStep {
        enum class Outcome {
            Sent,
            NotSent,  // the phone or the captcha text is missing: nothing was asked
            NoAnswer, // the captcha stays valid
            Refused,  // a wrong captcha or an unreadable answer: a new captcha is due
        };
        Outcome outcome = Outcome::NotSent;
        const char* status = ""; // the status text, in every case
    };
    // Asks for the SMS code; once sent, the user, the code and the name of
    // this answer replace those of any earlier one.
    SmsStep requestSmsCode(const std::string& tel, const std::string& patchca);

    // The typed code against the one sent, then the user's activity list; the
    // error is the status text.
    Expected<LoginResult> finish(const std::string& tel, const std::string& typedCode) const;

  private:
    backend::BackendConfig cfg_;
    std::string uuid_;
    UserId uid_;
    std::optional<std::string> code_ = std::string(); // nullopt: the backend's code was no text
    std::string name_;
};

} // namespace quevra
