/*
 * Fetches temporary storage credentials and decrypts them with a key built from the run's own
 * identity. getAliSTS makes sure the key can be formed, signs and sends one request, and hands the
 * body to parseStsAnswer. That method opens two layers: an outer JSON object whose result is
 * encrypted, and the JSON object inside it. The same RunIdentity has to serve both request and
 * decryption, because the key text comes from it.
 */
#include "backend/getAliSTS.h"

#include "common/commonVar.h"
#include "utils/aes.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"
#include "utils/signatures.h"

namespace quevra::backend {

Expected<std::string> sts_key_text(const RunIdentity& run) {
    const std::string text = run.uid.text + std::to_string(run.activity_id) + run.tel;
    if (text.size() < 16)
        return make_error("credentials: user id and activity id too short to form a 16-byte key");
    // With uid 12345, activity 678 and an 11-digit phone number the text has 19 characters, so the
    // key takes both ids and the first 8 digits of the number.
    return text.substr(0, 16);
}

Expected<StsCredentials> parseStsAnswer(const BackendConfig& cfg, const RunIdentity& run,
                                        const std::string& answer) {
    auto json = parse_json(answer);
    if (!json) return make_error("credentials: " + json.error());
    auto result = json->string_member("result");
    if (!result) return make_error("credentials: answer lacks result");
    auto key = sts_key_text(run);
    // error() gives the message text only, so a new Error carries it over to the other result
    // type.
    if (!key) return Error{key.error()};
    auto plain = aes_string(cfg.sts_iv, *key, *result);
    if (!plain) return make_error("credentials: result cannot be decrypted");
    auto inner = parse_json(*plain);
    if (!inner) return make_error("credentials: decrypted " + inner.error());
    auto id = inner->string_member("accessKeyId");
    auto token = inner->string_member("securityToken");
    // Only the presence of server_time is checked; its value is not passed on.
    const bool has_time = inner->find("server_time") != nullptr;
    auto secret = inner->string_member("accessKeySecret");
    if (!id || !token || !has_time || !secret)
        return make_error("credentials: decrypted answer lacks a member");
    return StsCredentials{*id, *token, *secret};
}

Expected<StsCredentials> getAliSTS(const BackendConfig& cfg, const RunIdentity& run,
                                   const RequestBounds& bounds) {
    if (auto key = sts_key_text(run); !key) return Error{key.error()};
    // Taken once, because the date goes out as a field and also into auth_md5; two calls could
    // give different stamps and the signature would no longer fit the field.
    const std::string date = date_stamp();
    const QueryFields fields = {
        {"uid", run.uid.text},
        {"tel", run.tel},
        {"activity_id", run.activity_id},
        {"date", date},
        {"auth_login", cfg.auth_login},
        {"clinet_info", std::string(commonVar::CLIENT_INFO)},
        {"auth_md5", auth_md5(run.uid.text, run.tel, run.activity_id, {}, date, cfg.auth_login)},
    };
    const Answer answer =
        get_simple(cfg.host, cfg.port, commonVar::SELECTOR_STS_TOKEN, encode_query(fields), bounds);
    if (!answer) return make_error("credentials: no answer");
    return parseStsAnswer(cfg, run, *answer);
}

} // namespace quevra::backend
