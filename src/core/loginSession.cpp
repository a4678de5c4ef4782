/*
 * Logs a user in by SMS code in three steps: captcha fetches a picture, requestSmsCode sends its
 * solution with the phone number, and finish compares the typed code and fetches the activity
 * list. The picture and the SMS request share the uuid_ made in the constructor, so both have to
 * go through the same object.
 */
#include "core/loginSession.h"

#include "backend/activityList.h"
#include "backend/smsCode.h"
#include "utils/digits.h"
#include "utils/uuid.h"

namespace quevra {

LoginSession::LoginSession(backend::BackendConfig cfg) : cfg_(std::move(cfg)), uuid_(get_uuid()) {}

Expected<backend::Picture> LoginSession::captcha() const {
    auto picture = backend::getGraphCode(cfg_, uuid_);
    if (!picture || picture->width <= 0 || picture->height <= 0)
        return make_error("获取图片验证码失败");
    return picture;
}

LoginSession::SmsStep LoginSession::requestSmsCode(const std::string& tel,
                                                   const std::string& patchca) {
    using Outcome = SmsStep::Outcome;
    if (!valid_phone(tel)) return {Outcome::NotSent, "请正确填写手机号"};
    if (patchca.empty()) return {Outcome::NotSent, "请填写图形验证码"};
    const backend::SmsAnswer sms = backend::requestSmsCode(cfg_, tel, patchca, uuid_);
    if (sms.outcome == backend::SmsAnswer::Outcome::NoAnswer)
        return {Outcome::NoAnswer, "获取短信验证码失败"};
    if (sms.outcome != backend::SmsAnswer::Outcome::Ok) return {Outcome::Refused, "获取验证码失败"};
    // Stored once the backend has accepted the request, since finish needs all three. A refused or
    // unanswered request leaves the values of an earlier one in place.
    uid_ = sms.uid;
    code_ = sms.code;
    name_ = sms.name;
    return {Outcome::Sent, "验证码30分钟有效"};
}

Expected<LoginResult> LoginSession::finish(const std::string& tel,
                                           const std::string& typedCode) const {
    if (!backend::smsCodeMatches(code_, typedCode)) return make_error("登录失败");
    const Answer activities = backend::requestActivityList(cfg_, uid_);
    if (!activities) return make_error("登录失败");
    // Any answer longer than 10 bytes logs the user in; the window reads it.
    if (activities->size() <= 10) return make_error("获取活动列表失败");
    return LoginResult{LoginUser{uid_, name_}, *activities, tel};
}

} // namespace quevra
