#pragma once
// The temporary storage credentials this stand-in has issued. The object
// storage stand-in checks incoming requests against it, so it is shared and
// thread-safe.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quevra::standin {

struct IssuedCredential {
    std::string access_key_id;
    std::string access_key_secret;
    std::string security_token;
    std::chrono::system_clock::time_point expires_at;
};

class CredentialsRegistry {
  public:
    explicit CredentialsRegistry(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

    // Makes a fresh random credential valid from `now` for the lifetime.
    IssuedCredential issue(std::chrono::system_clock::time_point now);

    // The credential with this id, if it was issued (expired ones included:
    // the caller decides what expiry means for its answer).
    std::optional<IssuedCredential> find(const std::string& access_key_id) const;

    std::chrono::seconds lifetime() const { return lifetime_; }

  private:
    std::chrono::seconds lifetime_;
    mutable std::mutex mu_;
    std::vector<IssuedCredential> issued_;
};

} // namespace quevra::standin
