#include "backend/checkMD5.h"

#include "common/commonVar.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"
#include "utils/signatures.h"
#include "utils/url.h"

#include <algorithm>

namespace quevra::backend {

namespace {

// An object key OSS accepts: 1 to 1023 bytes, not starting with a slash or a
// backslash. An empty one would address the bucket itself.
bool usable_key(const std::string& key) {
    return !key.empty() && key.size() <= 1023 && key.front() != '/' && key.front() != '\\';
}

// An absolute address whose host and path can go into a request line and a
// Host header as they are: no blanks or control characters that would end
// the line or start another header.
bool usable_call_back(const std::string& address) {
    const ParsedUrl url = parse_url(address);
    if (!url.host) return false;
    const auto host_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':';
    };
    const auto path_char = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b != 0x7F;
    };
    return std::all_of(url.host->begin(), url.host->end(), host_char) &&
           std::all_of(url.path.begin(), url.path.end(), path_char);
}

} // namespace

Expected<CheckResult> parseCheckAnswer(const std::string& answer) {
    auto json = parse_json(answer);
    if (!json) return make_error("md5 check: " + json.error());
    if (!json->is_object()) return make_error("md5 check: answer is not a JSON object");
    const JsonValue* status = json->find("status");
    if (!status) return make_error("md5 check: answer lacks status");
    // Any status other than the three known ones, whatever its type, is -10000.
    const std::int64_t code = status->as_int64().value_or(-10000);

    CheckResult out;
    switch (code) {
    case 0: {
        out.key = json->string_member("key");
        out.call_back = json->string_member("call_back");
        if (!out.key || !out.call_back)
            return make_error("md5 check: status 0 without key or call_back");
        if (!usable_key(*out.key)) return make_error("md5 check: status 0 with an unusable key");
        if (!usable_call_back(*out.call_back))
            return make_error("md5 check: status 0 with an unusable call_back");
        out.status = 0;
        return out;
    }
    case -80:
    case -4:
        out.status = static_cast<int>(code);
        return out;
    default:
        out.status = -10000;
        return out;
    }
}

Expected<CheckResult> checkMD5(const BackendConfig& cfg, const RunIdentity& run,
                               const std::string& raw_md5, const std::string& extension,
                               const RequestBounds& bounds) {
    const std::string date = date_stamp();
    const std::string sig = auth_md5(run.uid.text, run.tel, run.activity_id, {raw_md5, extension},
                                     date, cfg.auth_login);
    const QueryFields fields = {
        {"uid", run.uid.text},
        {"tel", run.tel},
        {"activity_id", run.activity_id},
        {"raw_md5", raw_md5},
        {"extension", extension},
        {"date", date},
        {"auth_login", cfg.auth_login},
        {"client_info", std::string(commonVar::CLIENT_INFO)},
        {"auth_md5", sig},
        {"video_type", std::int64_t{1}},
        {"is_origin", std::int64_t{1}},
    };
    const Answer answer = get_simple(cfg.host, cfg.port, commonVar::SELECTOR_VIDEO_CHECK_MD5,
                                     encode_query(fields), bounds);
    if (!answer) return make_error("md5 check: no answer");
    return parseCheckAnswer(*answer);
}

} // namespace quevra::backend
