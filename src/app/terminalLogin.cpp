#include "app/terminalLogin.h"

#include "backend/activityList.h"
#include "backend/captcha.h"
#include "backend/smsCode.h"
#include "platform/privateFolder.h"
#include "utils/digits.h"
#include "utils/http_transport.h"
#include "utils/uuid.h"

#include <fstream>
#include <string>

namespace quevra::app {

namespace {

std::string ask(std::istream& in, std::ostream& out, const std::string& prompt) {
    out << prompt << std::flush;
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

Expected<LoginResult> terminalLogin(const backend::BackendConfig& cfg, std::string tel,
                                    std::istream& in, std::ostream& out) {
    if (tel.empty()) tel = ask(in, out, "手机号: ");
    if (!valid_phone(tel)) return make_error("请正确填写手机号");

    const std::string uuid = get_uuid();
    auto url = backend::requestCaptchaUrl(cfg, uuid);
    if (!url) return make_error("获取图片验证码失败 (" + url.error() + ")");
    auto bytes = http_fetch(*url, 30, 4 * 1024 * 1024);
    if (!bytes || !backend::decode_picture(*bytes))
        return make_error("获取图片验证码失败");
    auto folder = platform::make_private_folder("quevra-captcha");
    if (!folder) return make_error(folder.error());
    const auto picture = *folder / "captcha.png";
    std::ofstream(picture, std::ios::binary) << *bytes;
    out << "图片验证码已保存: " << picture.string() << "\n";
    const std::string patchca = ask(in, out, "图片验证码: ");
    if (patchca.empty()) return make_error("请填写图形验证码");

    const backend::SmsAnswer sms = backend::requestSmsCode(cfg, tel, patchca, uuid);
    std::filesystem::remove_all(*folder);
    if (sms.outcome == backend::SmsAnswer::Outcome::NoAnswer) return make_error("获取短信验证码失败");
    if (sms.outcome != backend::SmsAnswer::Outcome::Ok) return make_error("获取验证码失败");
    out << "验证码30分钟有效\n";

    const std::string typed = ask(in, out, "短信验证码: ");
    if (!backend::smsCodeMatches(sms.code, typed)) return make_error("登录失败");
    const Answer activities = backend::requestActivityList(cfg, sms.uid);
    if (!activities) return make_error("登录失败");
    if (activities->size() <= 10) return make_error("获取活动列表失败");
    return LoginResult{sms.uid, sms.name, *activities, tel};
}

} // namespace quevra::app
