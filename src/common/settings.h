#pragma once
// The user's configurable values, read from one settings file in the user's
// configuration folder. Nothing secret is built into the program: the signing
// tag, the SMS sign prefix, the credential IV and the cloud keys come only from
// this file, which is kept readable by its owner only.
//
// Format: one "name = value" per line; blank lines and lines starting with '#'
// are ignored. UTF-8, with or without a byte order mark; at most 1 MiB.

#include "base/expected.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quevra {

// An upload rate typed in MB/s ("20", "2.5"; empty or 0: unlimited) in bytes
// per second; nullopt when it is no such number (negative, above 100000 MB/s).
std::optional<std::uint64_t> upload_limit_from_text(std::string_view text);

class Settings {
  public:
    // <config folder>/quevra-uploader/settings.conf
    static std::filesystem::path default_path();

    static Expected<Settings> load(const std::filesystem::path& file);
    // The text of a settings file; `file` names it in messages.
    static Expected<Settings> parse(std::string_view text, const std::filesystem::path& file);

    // Writes a settings file with owner-only permissions (used by set-up, the
    // demo and tests). Creates the parent folder.
    static Expected<void> save(const std::filesystem::path& file,
                               const std::map<std::string, std::string>& values);

    const std::filesystem::path& file() const { return file_; }

    // Backend.
    Expected<std::string> host() const;            // "host"
    Expected<int> port() const;                    // "port", default 80
    Expected<std::string> auth_login() const;      // "auth_login": 13 lowercase letters
    Expected<std::string> sms_sign_prefix() const; // "sms_sign_prefix": 3 lowercase letters
    Expected<std::string> sts_iv() const;          // "sts_iv": 16 ASCII digits

    // Object storage.
    Expected<std::string> oss_endpoint() const; // "oss_endpoint"
    Expected<std::string> oss_bucket() const;   // "oss_bucket"

    // Face detection.
    Expected<std::string> detector() const; // "detector": local (default) or cloud
    Expected<std::string> face_access_key_id() const;
    Expected<std::string> face_access_key_secret() const;
    Expected<std::string> face_endpoint() const;
    Expected<std::string> face_region() const;

    // Run.
    // "outage_limit": seconds a peer may stay unreachable before the records
    // waiting for it are given up; default 1800 (30 minutes).
    Expected<long> outage_limit_seconds() const;
    // "upload_limit": the whole run's upload rate in MB/s (1 MB = 1,000,000
    // bytes), fractions allowed; empty or 0: unlimited. In bytes per second.
    Expected<std::uint64_t> upload_limit_bytes() const;
    // "watch_settle_seconds": how long a new file in a watched folder must
    // stay unchanged before it is queued; default 5, 1 to 3600.
    Expected<int> watch_settle_seconds() const;

    // Raw access for settings without their own accessor.
    std::optional<std::string> get(const std::string& name) const;

  private:
    Expected<std::string> required(const std::string& name) const;
    Error malformed(const std::string& name, const std::string& rule) const;

    std::filesystem::path file_;
    std::map<std::string, std::string> values_;
};

} // namespace quevra
