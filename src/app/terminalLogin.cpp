#include "app/terminalLogin.h"

#include "backend/activityList.h"
#include "backend/captcha.h"
#include "backend/smsCode.h"
#include "platform/localSocket.h"
#include "utils/http_transport.h"
#include "utils/uuid.h"

#include <algorithm>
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

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

// Decodes one UTF-8 code point; -1 when malformed.
long next_code_point(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    long cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// Decimal digits of the scripts a phone number can be typed in.
bool is_unicode_digit(long cp) {
    static constexpr long zeros[] = {0x30,   0x660,  0x6F0,  0x7C0,  0x966,  0x9E6, 0xA66,
                                     0xAE6,  0xB66,  0xBE6,  0xC66,  0xCE6,  0xD66, 0xDE6,
                                     0xE50,  0xED0,  0xF20,  0x1040, 0x1090, 0x17E0, 0x1810,
                                     0xFF10};
    return std::any_of(std::begin(zeros), std::end(zeros), [cp](long z) { return cp >= z && cp <= z + 9; });
}

} // namespace

bool valid_phone(const std::string& tel) {
    size_t i = 0, count = 0;
    while (i < tel.size()) {
        const long cp = next_code_point(tel, i);
        if (cp < 0 || !is_unicode_digit(cp)) return false;
        ++count;
    }
    return count == 11;
}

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
    if (!sms.code || typed.size() <= 1 || lower(*sms.code) != lower(typed)) return make_error("登录失败");
    const Answer activities = backend::requestActivityList(cfg, sms.uid);
    if (!activities) return make_error("登录失败");
    if (activities->size() <= 10) return make_error("获取活动列表失败");
    return LoginResult{sms.uid, sms.name, *activities, tel};
}

} // namespace quevra::app
