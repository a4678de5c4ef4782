#include "backend/checkMD5.h"

#include "common/commonVar.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"
#include "utils/signatures.h"

namespace quevra::backend {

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

Expected<CheckResult> checkMD5(const BackendConfig& cfg, const fileStructure& item) {
    if (!item.uid || !item.tel || !item.activity_id || !item.raw_md5 || !item.extension)
        return make_error("md5 check: the record lacks uid, tel, activity_id, raw_md5 or extension");
    const std::string date = date_stamp();
    const std::string sig = auth_md5(item.uid->text, *item.tel, *item.activity_id,
                                     {*item.raw_md5, *item.extension}, date, cfg.auth_login);
    const QueryFields fields = {
        {"uid", item.uid->text},
        {"tel", *item.tel},
        {"activity_id", *item.activity_id},
        {"raw_md5", *item.raw_md5},
        {"extension", *item.extension},
        {"date", date},
        {"auth_login", cfg.auth_login},
        {"client_info", std::string(commonVar::CLIENT_INFO)},
        {"auth_md5", sig},
        {"video_type", std::int64_t{1}},
        {"is_origin", std::int64_t{1}},
    };
    const Answer answer =
        get_simple(cfg.host, cfg.port, commonVar::SELECTOR_VIDEO_CHECK_MD5, encode_query(fields));
    if (!answer) return make_error("md5 check: no answer");
    return parseCheckAnswer(*answer);
}

} // namespace quevra::backend
