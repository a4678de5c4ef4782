#pragma once
// The credentials the OSS stand-in accepts. The backend stand-in issues STS
// credentials and answers these look-ups; tests use the in-memory registry.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quevra::standin {

struct Cred {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken; // empty: a long-lived key, no token required
    std::optional<std::chrono::system_clock::time_point> expires;
};

struct CredentialLookup {
    virtual ~CredentialLookup() = default;
    virtual std::optional<Cred> find(const std::string& accessKeyId) = 0;
};

class InMemoryCredentials : public CredentialLookup {
  public:
    void add(Cred cred) {
        std::lock_guard lock(mu_);
        creds_[cred.accessKeyId] = std::move(cred);
    }
    std::optional<Cred> find(const std::string& accessKeyId) override {
        std::lock_guard lock(mu_);
        auto it = creds_.find(accessKeyId);
        if (it == creds_.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::mutex mu_;
    std::map<std::string, Cred> creds_;
};

// Asks each lookup in turn; not owned.
class ChainedCredentials : public CredentialLookup {
  public:
    explicit ChainedCredentials(std::vector<CredentialLookup*> lookups)
        : lookups_(std::move(lookups)) {}
    std::optional<Cred> find(const std::string& accessKeyId) override {
        for (CredentialLookup* l : lookups_)
            if (auto c = l->find(accessKeyId)) return c;
        return std::nullopt;
    }

  private:
    std::vector<CredentialLookup*> lookups_;
};

// "ID:SECRET[:TOKEN[:EXPIRES]]", EXPIRES in seconds since the epoch; nullopt
// when malformed.
std::optional<Cred> parse_cred_arg(const std::string& text);

} // namespace quevra::standin
