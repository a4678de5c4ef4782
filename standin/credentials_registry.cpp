/*
 * Mints random credential triples and keeps a copy of each one in memory, so that a later request
 * can be looked up by its key id.
 */
#include "standin/credentials_registry.h"

#include "standin/sts_cipher.h"

namespace quevra::standin {

namespace {
constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace

IssuedCredential CredentialsRegistry::issue(std::chrono::system_clock::time_point now) {
    IssuedCredential c;
    c.access_key_id = "STS." + random_text(24, kAlnum);
    c.access_key_secret = random_text(44, kAlnum);
    c.security_token = random_text(232, kTokenAlphabet);
    c.expires_at = now + lifetime_;
    // The random texts are already made by now, so the lock covers only the append.
    std::lock_guard lock(mu_);
    issued_.push_back(c);
    return c;
}

std::optional<IssuedCredential> CredentialsRegistry::find(const std::string& access_key_id) const {
    std::lock_guard lock(mu_);
    for (const auto& c : issued_) {
        // The copy is made while the lock is held, so a later push_back that moves the vector's
        // storage cannot touch it.
        if (c.access_key_id == access_key_id) return c;
    }
    return std::nullopt;
}

} // namespace quevra::standin
