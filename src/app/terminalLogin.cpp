/*
 * Logs a user in by question and answer over two streams: phone number if none was given, captcha
 * text, then the SMS code. Each step needs the one before it, so a failure returns its error
 * without asking further.
 */
#include "app/terminalLogin.h"

#include "platform/paths.h"
#include "platform/privateFolder.h"
#include "utils/digits.h"

#include <fstream>
#include <string>

namespace quevra::app {

namespace {

// End of input gives an empty string, just as an empty line does. The '\r' left by CRLF input is
// dropped, so "123\r" becomes "123".
std::string ask(std::istream& in, std::ostream& out, const std::string& prompt) {
    out << prompt << std::flush;
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The picture lies in a folder only the user can enter until its text is typed.
Expected<std::string> askCaptcha(const LoginSession& session, std::istream& in, std::ostream& out) {
    auto picture = session.captcha();
    if (!picture) return Error{picture.error()};
    auto folder = platform::make_private_folder("quevra-captcha");
    if (!folder) return Error{folder.error()};
    const auto file = *folder / "captcha.png";
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // printed and the user opens the picture.
    std::ofstream(file, std::ios::binary) << picture->encoded;
    out << "图片验证码已保存: " << platform::utf8_of(file) << "\n";
    const std::string text = ask(in, out, "图片验证码: ");
    std::filesystem::remove_all(*folder);
    return text;
}

} // namespace

Expected<LoginResult> terminalLogin(const backend::BackendConfig& cfg, std::string tel,
                                    std::istream& in, std::ostream& out) {
    if (tel.empty()) tel = ask(in, out, "手机号: ");
    if (!valid_phone(tel)) return make_error("请正确填写手机号");

    LoginSession session(cfg);
    auto patchca = askCaptcha(session, in, out);
    if (!patchca) return Error{patchca.error()};
    const LoginSession::SmsStep sms = session.requestSmsCode(tel, *patchca);
    if (sms.outcome != LoginSession::SmsStep::Outcome::Sent) return make_error(sms.status);
    out << sms.status << "\n";

    return session.finish(tel, ask(in, out, "短信验证码: "));
}

} // namespace quevra::app
