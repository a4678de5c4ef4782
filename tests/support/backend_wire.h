#pragma once
// The client's side of the backend wire, written for tests on their own:
// query encoding, date stamps and the two signature recipes. Kept apart from
// both the stand-in's and the uploader's code so a shared bug cannot hide.

#include <ctime>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quevra::test {

using WireFields = std::vector<std::pair<std::string, std::string>>;

std::string md5_of(const std::string& text);

// Unreserved bytes stay, space becomes '+', every other byte %XX (uppercase).
std::string encode_query(const WireFields& fields);

// "%Y%m%d%H%M%S" of local time `t`.
std::string stamp_at(std::time_t t);

std::string auth_md5_of(const std::string& uid, const std::string& tel,
                        const std::string& activity_id, const std::vector<std::string>& middle,
                        const std::string& date, const std::string& tag);

std::string sms_sign_of(const std::string& prefix, const std::string& tel, std::time_t day);

struct WireAnswer {
    int status = 0;
    std::string head; // status line and headers
    std::string body;
};

// GET in the uploader's form: absolute-form target, Host without port,
// Accept-Encoding identity, a new connection. Sent over a plain socket since
// httplib's client re-escapes the '+' of an encoded query. nullopt when no
// complete answer came (refused, or cut short of its Content-Length).
std::optional<WireAnswer> wire_get(int port, const std::string& path, const WireFields& fields);

struct OriginAnswer {
    int status = 0;
    std::string content_type;
    std::string body;
};

// Same request in origin form; nullopt when no complete answer came.
std::optional<OriginAnswer> origin_get(int port, const std::string& path_and_query);

} // namespace quevra::test
