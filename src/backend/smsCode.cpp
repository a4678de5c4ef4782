/*
 * Requests a login code by SMS, reads the answer and compares a typed code with the one sent.
 * requestSmsCode signs the phone number, sends the request and handles a missing or empty answer
 * itself; any other body goes to parseSmsAnswer. The code in the resulting SmsAnswer has the form
 * smsCodeMatches takes as its first argument.
 */
#include "backend/smsCode.h"

#include "base/text.h"
#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "utils/digits.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"
#include "utils/signatures.h"

namespace quevra::backend {

SmsAnswer parseSmsAnswer(const std::string& body) {
    SmsAnswer out;
    // Set first so that both early returns below report it; the default would be NoAnswer.
    out.outcome = SmsAnswer::Outcome::Unparsable;
    auto json = parse_json(body);
    if (!json) {
        diag("getCode: " + json.error());
        return out;
    }
    const JsonValue* result = json->find("result");
    const JsonValue* uid = result ? result->find("uid") : nullptr;
    const JsonValue* code = result ? result->find("code") : nullptr;
    const JsonValue* name = result ? result->find("name") : nullptr;
    // uid must be a number or a text, while code and name need only be present.
    if (!uid || !(uid->is_number() || uid->is_string()) || !code || !name) {
        diag("getCode: answer lacks result.uid, result.code or result.name");
        return out;
    }
    out.outcome = SmsAnswer::Outcome::Ok;
    out.uid = UserId{uid->text(), uid->is_number()};
    // A code of another type leaves nullopt although the outcome is Ok; smsCodeMatches then
    // returns false.
    if (code->is_string()) out.code = code->text();
    out.name = name->text();
    return out;
}

bool smsCodeMatches(const std::optional<std::string>& sent, const std::string& typed) {
    // A typed text for which utf8_length gives no length counts as 0 characters and does not
    // match.
    return sent && utf8_length(typed).value_or(0) > 1 && ascii_lower(*sent) == ascii_lower(typed);
}

SmsAnswer requestSmsCode(const BackendConfig& cfg, const std::string& tel,
                         const std::string& patchca, const std::string& uuid) {
    const QueryFields fields = {
        {"tel", tel},
        {"patchca", patchca},
        {"sign", sms_sign(cfg.sms_sign_prefix, tel)},
        {"uuid", uuid},
    };
    const Answer answer =
        get_simple(cfg.host, cfg.port, commonVar::SELECTOR_CHECK_CODE, encode_query(fields));
    if (!answer || answer->empty()) {
        diag(answer ? "getCode: empty answer" : "getCode: no answer");
        return SmsAnswer{};
    }
    return parseSmsAnswer(*answer);
}

} // namespace quevra::backend
