/*
 * Answers a video uploader's HTTP requests: it maps each path to an endpoint name, checks the
 * fields strictly, and replies in JSON or with a PNG. Refusals made through refuse() still carry
 * HTTP 200; the status inside the body tells the client what happened. Two sequences are enforced
 * through remembered state: a captcha must be requested before an SMS code, and an MD5 check must
 * issue an object key before the upload callback can confirm it. The captcha texts, issued keys
 * and confirmed uploads live in maps guarded by one mutex, while the demo data is const and read
 * without it.
 */
#include "standin/backend_service.h"

#include "base/text.h"
#include "standin/captcha_image.h"
#include "standin/json_text.h"
#include "standin/signatures.h"
#include "standin/sts_cipher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace quevra::standin {

namespace {

// Refusal statuses. -4 and -80 mean something to the client's MD5 check, so
// no refusal uses them.
constexpr int kBadFields = -1;
constexpr int kBadSignature = -2;
constexpr int kExpired = -3;
constexpr int kBadCaptcha = -5;
// Covers an unknown user, activity or point, and also a callback whose key was not issued for its
// raw_md5.
constexpr int kUnknown = -6;
// Besides missing membership, sts_key uses this when the key text cannot be built or the
// encryption fails.
constexpr int kNotAllowed = -7;

// The names on the right are the ones handle() compares against, so both places must change
// together. Lookup is by exact path; captcha pictures have a variable path and are matched by
// prefix in endpoint_for instead.
const std::map<std::string, std::string>& endpoint_paths() {
    static const std::map<std::string, std::string> paths = {
        {"/vendra/tool/getPatchca.json", "captcha"},
        {"/vendra/py/getCode", "code"},
        {"/vendra/video/getVedioActivityListByUser.json", "activity"},
        {"/vendra/video/getVedioPointListByActivityID.json", "point"},
        {"/vendra/video/checkVideoMd5.json", "checkmd5"},
        {"/vendra/video/getSTSKey.json", "sts"},
        {kCallbackPath, "callback"},
    };
    return paths;
}

// The newline is joined on first so that the whole line goes out in a single fwrite, which keeps
// lines from concurrent requests from being mixed.
void console(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Answer ok(std::string body) {
    return Answer{200, std::move(body), "application/json;charset=UTF-8", {}};
}

// `msg` goes to the client, `why` only to the console, so the detailed reason is never part of the
// answer.
Answer refuse(const std::string& endpoint, int status, const std::string& msg,
              const std::string& why) {
    console("refused " + endpoint + ": " + why);
    return ok(refusal(status, msg));
}

// Requires exactly these names in exactly this order; a missing, extra, repeated or swapped field
// fails. Handlers call it before anything else because they then read fields by fixed index, which
// is in range only after this has passed.
bool names_are(const Fields& f, std::initializer_list<const char*> names) {
    if (f.size() != names.size()) return false;
    size_t i = 0;
    for (const char* n : names) {
        if (f[i++].first != n) return false;
    }
    return true;
}

// Lists names only, for example "fields [uid,tel]", so field values such as signatures stay out of
// the console.
std::string describe_names(const Fields& f) {
    std::string s;
    for (const auto& field : f)
        s += (s.empty() ? "" : ",") + field.first;
    return "fields [" + s + "]";
}

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty string is fine here: s[0] is then the terminating null, and all_digits refuses the
// empty text. A lone "-" becomes empty after substr and is refused too, while "-12" passes.
bool is_integer(const std::string& s) {
    return all_digits(s[0] == '-' ? s.substr(1) : s);
}

// The whole text must be consumed by strtod: "12.5" passes, "12.5s" stops at the s and fails. The
// empty case needs its own test, since strtod would consume nothing and the end pointer would
// still equal the end of the string.
bool is_real(const std::string& s) {
    if (s.empty()) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

// Upper-case hex is refused, so one digest has one spelling. That matters because raw_md5 is
// compared as text in key_by_raw_md5_ and confirmed_ and becomes part of the object key.
bool is_md5(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_tel(const std::string& s) {
    return s.size() == 11 && all_digits(s);
}

// The uuid is placed unescaped in the picture's URL and in a console line, so only characters that
// need no escaping in either are let through.
bool is_uuid_text(const std::string& s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-' || c == '_';
    });
}

// Keeps the type the value had in the demo data: a number 42 is written as 42, a string 42 as
// "42".
std::string raw_json(const RawValue& v) {
    return v.is_number ? v.text : json_string(v.text);
}

std::time_t now() {
    return std::time(nullptr);
}

} // namespace

// The registry is held by reference and must outlive the service; config and data are moved into
// it.
BackendService::BackendService(BackendConfig config, DemoData data,
                               CredentialsRegistry& credentials)
    : config_(std::move(config)), data_(std::move(data)), credentials_(credentials) {}

// Built anew on each call, so a port set after construction through set_public_port shows up in
// every later address.
std::string BackendService::base_url() const {
    return "http://" + config_.public_host + ":" + std::to_string(config_.public_port);
}

// Returns nullopt for other methods and unknown paths, which handle() turns into a 404. The exact
// table is consulted before the picture prefix.
std::optional<std::string> BackendService::endpoint_for(const std::string& method,
                                                        const std::string& path) const {
    if (method != "GET" && method != "HEAD") return std::nullopt;
    const auto& paths = endpoint_paths();
    if (const auto it = paths.find(path); it != paths.end()) return it->second;
    if (path.rfind(kCaptchaPicturePrefix, 0) == 0) return std::string("picture");
    return std::nullopt;
}

// The last return takes whatever no branch matched, which today is only "callback". A new entry in
// endpoint_paths needs its own branch above it, or its requests would be treated as upload
// callbacks.
Answer BackendService::handle(const IncomingRequest& request) {
    const auto endpoint = endpoint_for(request.http.method, request.path);
    const Fields& f = request.fields;
    if (!endpoint) return Answer{404, "", "text/html", {}};
    if (*endpoint == "captcha") return captcha(f);
    if (*endpoint == "picture") return picture(request.path);
    if (*endpoint == "code") return sms_code(f);
    if (*endpoint == "activity") return activity_list(f);
    if (*endpoint == "point") return point_list(f);
    if (*endpoint == "checkmd5") return check_md5(f);
    if (*endpoint == "sts") return sts_key(f);
    return callback(f);
}

// The activity id must be spelled as in the demo data, because callback() stores that text rather
// than the one the request sent.
bool BackendService::is_confirmed(const std::string& activity_id,
                                  const std::string& raw_md5) const {
    std::lock_guard lock(mu_);
    return confirmed_.count({activity_id, raw_md5}) > 0;
}

Answer BackendService::captcha(const Fields& f) {
    if (!names_are(f, {"uuid"}) || !is_uuid_text(f[0].second)) {
        return refuse("captcha", kBadFields, "参数错误", describe_names(f));
    }
    const std::string& uuid = f[0].second;
    const std::string text = random_captcha_text();
    {
        std::lock_guard lock(mu_);
        captcha_by_uuid_[uuid] = text; // a new picture replaces the old text
    }
    console("captcha " + uuid + ": " + text);
    return ok("{\"status\":0,\"result\":{\"url\":" +
              json_string(base_url() + kCaptchaPicturePrefix + uuid + ".png") + "}}");
}

// An empty `text` stands for "no such picture"; stored captcha texts always have four digits, so
// the two cannot be confused.
Answer BackendService::picture(const std::string& path) {
    const std::string prefix = kCaptchaPicturePrefix;
    const std::string suffix = ".png";
    std::string text;
    // The path must be longer than prefix and suffix together, which leaves at least one character
    // of uuid and keeps the subtractions from wrapping. For "/captcha/a.png" that is 14 > 13, and
    // substr(9, 1) gives "a".
    if (path.size() > prefix.size() + suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string uuid =
            path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        std::lock_guard lock(mu_);
        if (const auto it = captcha_by_uuid_.find(uuid); it != captcha_by_uuid_.end()) {
            text = it->second;
        }
    }
    if (text.empty()) {
        return Answer{404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html", {}};
    }
    std::string png = render_captcha_png(text);
    if (png.empty()) return Answer{500, "<html><body>500</body></html>", "text/html", {}};
    return Answer{200, std::move(png), "image/png", {}};
}

Answer BackendService::sms_code(const Fields& f) {
    if (!names_are(f, {"tel", "patchca", "sign", "uuid"})) {
        return refuse("code", kBadFields, "参数错误", describe_names(f));
    }
    const std::string& tel = f[0].second;
    const std::string& patchca = f[1].second;
    const std::string& sign = f[2].second;
    const std::string& uuid = f[3].second;
    if (!is_tel(tel)) return refuse("code", kBadFields, "手机号错误", "malformed tel");
    if (!sms_sign_matches(sign, config_.sms_sign_prefix, tel, now())) {
        return refuse("code", kBadSignature, "签名错误", "sign does not verify");
    }
    {
        std::lock_guard lock(mu_);
        const auto it = captcha_by_uuid_.find(uuid);
        // An unknown uuid and a wrong text get the same answer.
        if (it == captcha_by_uuid_.end() || ascii_lower(it->second) != ascii_lower(patchca)) {
            return refuse("code", kBadCaptcha, "图片验证码错误",
                          "captcha does not match uuid " + uuid);
        }
    }
    const User* user = data_.user_by_tel(tel);
    if (!user) return refuse("code", kUnknown, "用户不存在", "unknown tel " + tel);
    const std::string code = random_text(6, "0123456789");
    console("sms code for " + tel + ": " + code);
    return ok("{\"status\":0,\"result\":{\"uid\":" + raw_json(user->uid) +
              ",\"code\":" + json_string(code) + ",\"name\":" + json_string(user->name) + "}}");
}

Answer BackendService::activity_list(const Fields& f) {
    if (!names_are(f, {"uid"}))
        return refuse("activity", kBadFields, "参数错误", describe_names(f));
    const User* user = data_.user_by_uid(f[0].second);
    if (!user) return refuse("activity", kUnknown, "用户不存在", "unknown uid " + f[0].second);
    std::string items;
    for (const auto& id : user->activity_ids) {
        const Activity* a = data_.activity(id);
        // Ids without an activity in the demo data are skipped. The comma depends on `items` being
        // non-empty, not on the position, so a skipped first entry leaves no stray comma.
        if (!a) continue;
        if (!items.empty()) items += ',';
        items += "{\"activity_title\":" + json_string(a->activity_title) +
                 ",\"activity_id\":" + raw_json(a->activity_id) + "}";
    }
    return ok("{\"status\":0,\"result\":[" + items + "]}");
}

Answer BackendService::point_list(const Fields& f) {
    if (!names_are(f, {"activity_id"}))
        return refuse("point", kBadFields, "参数错误", describe_names(f));
    const Activity* a = data_.activity(f[0].second);
    if (!a) return refuse("point", kUnknown, "活动不存在", "unknown activity " + f[0].second);
    std::string items;
    for (const auto& p : a->points) {
        if (!items.empty()) items += ',';
        items += "{\"point_name\":" + json_string(p.point_name) +
                 ",\"point_id\":" + raw_json(p.point_id) + "}";
    }
    return ok("{\"status\":0,\"result\":[" + items + "]}");
}

Answer BackendService::check_md5(const Fields& f) {
    const char* ep = "checkmd5";
    if (!names_are(f, {"uid", "tel", "activity_id", "raw_md5", "extension", "date", "auth_login",
                       "client_info", "auth_md5", "video_type", "is_origin"})) {
        return refuse(ep, kBadFields, "参数错误", describe_names(f));
    }
    const std::string& uid = f[0].second;
    const std::string& tel = f[1].second;
    const std::string& activity_id = f[2].second;
    const std::string& raw_md5 = f[3].second;
    const std::string& extension = f[4].second;
    const std::string& date = f[5].second;
    static const std::set<std::string> extensions = {"mov", "mp4", "mts", "avi", "mp3"};
    // "clinet_info" is compared literally, so its spelling must stay. In this request it is the
    // value of a field named client_info; in sts_key the field name is spelled that way as well.
    if (f[6].second != config_.auth_login || f[7].second != "clinet_info" || f[9].second != "1" ||
        f[10].second != "1" || !is_md5(raw_md5) || extensions.count(extension) == 0 ||
        !is_integer(activity_id)) {
        return refuse(ep, kBadFields, "参数错误", "field values");
    }
    if (!date_stamp_is_fresh(date, now(), config_.date_tolerance_s)) {
        return refuse(ep, kExpired, "请求已过期", "date stamp not within tolerance");
    }
    // Here the signature also takes in raw_md5 and the extension; sts_key and callback pass an
    // empty list in that place.
    if (f[8].second !=
        expected_auth_md5(uid, tel, activity_id, {raw_md5, extension}, date, config_.auth_login)) {
        return refuse(ep, kBadSignature, "签名错误", "auth_md5 does not verify");
    }
    const User* user = data_.user_by_tel(tel);
    if (!user || user->uid.text != uid) return refuse(ep, kUnknown, "用户不存在", "unknown user");
    const Activity* activity = data_.activity(activity_id);
    // Held to the end, since the lookup in confirmed_ and the write to key_by_raw_md5_ both need
    // it.
    std::lock_guard lock(mu_);
    // Tested before membership, so content already confirmed for the activity gets -80 whoever the
    // user is.
    if (activity && confirmed_.count({activity->activity_id.text, raw_md5}) > 0) {
        return ok("{\"status\":-80,\"msg\":\"文件已上传\"}");
    }
    // An unknown activity and a user who is not a member share the answer -4. It goes through
    // ok(), so nothing is written to the console.
    if (!activity || !data_.is_member(*user, *activity)) {
        return ok("{\"status\":-4,\"msg\":\"无权上传到该活动\"}");
    }
    const std::string key = "vendra/" + activity_id + "/" + raw_md5 + "." + extension;
    // One key is kept per raw_md5. A later check with another activity or extension replaces it,
    // and callback() then accepts only the newer key.
    key_by_raw_md5_[raw_md5] = key;
    return ok("{\"status\":0,\"key\":" + json_string(key) +
              ",\"call_back\":" + json_string(base_url() + kCallbackPath) + "}");
}

Answer BackendService::sts_key(const Fields& f) {
    const char* ep = "sts";
    if (!names_are(
            f, {"uid", "tel", "activity_id", "date", "auth_login", "clinet_info", "auth_md5"})) {
        return refuse(ep, kBadFields, "参数错误", describe_names(f));
    }
    const std::string& uid = f[0].second;
    const std::string& tel = f[1].second;
    const std::string& activity_id = f[2].second;
    const std::string& date = f[3].second;
    if (f[4].second != config_.auth_login || f[5].second != "clinet_info" ||
        !is_integer(activity_id)) {
        return refuse(ep, kBadFields, "参数错误", "field values");
    }
    if (!date_stamp_is_fresh(date, now(), config_.date_tolerance_s)) {
        return refuse(ep, kExpired, "请求已过期", "date stamp not within tolerance");
    }
    if (f[6].second != expected_auth_md5(uid, tel, activity_id, {}, date, config_.auth_login)) {
        return refuse(ep, kBadSignature, "签名错误", "auth_md5 does not verify");
    }
    const User* user = data_.user_by_tel(tel);
    if (!user || user->uid.text != uid) return refuse(ep, kUnknown, "用户不存在", "unknown user");
    const Activity* activity = data_.activity(activity_id);
    if (!activity || !data_.is_member(*user, *activity)) {
        return refuse(ep, kNotAllowed, "无权上传到该活动", "not a member of the activity");
    }
    const auto key = sts_key_text(uid, activity_id, tel);
    if (!key) return refuse(ep, kNotAllowed, "密钥生成失败", "key text shorter than 16 characters");

    // One clock reading serves both the credential and server_time, so the two cannot disagree.
    const auto issued_at = std::chrono::system_clock::now();
    const IssuedCredential c = credentials_.issue(issued_at);
    const long long server_time =
        std::chrono::duration_cast<std::chrono::seconds>(issued_at.time_since_epoch()).count();
    const std::string plaintext = "{\"accessKeyId\":" + json_string(c.access_key_id) +
                                  ",\"securityToken\":" + json_string(c.security_token) +
                                  ",\"server_time\":" + std::to_string(server_time) +
                                  ",\"accessKeySecret\":" + json_string(c.access_key_secret) + "}";
    const auto cipher = aes128_cbc_encrypt(*key, config_.sts_iv, plaintext);
    if (!cipher) return refuse(ep, kNotAllowed, "加密失败", "encryption failed");
    return ok("{\"status\":0,\"result\":" + json_string(base64_encode(*cipher)) + "}");
}

Answer BackendService::callback(const Fields& f) {
    const char* ep = "callback";
    if (!names_are(f, {"uid",         "activity_id",     "tel",        "raw_md5",   "md5",
                       "key",         "origin_filename", "point",      "file_size", "size",
                       "media_type",  "client_info",     "duration",   "date",      "auth_md5",
                       "video_width", "video_height",    "video_type", "is_origin", "fps",
                       "orientation"})) {
        return refuse(ep, kBadFields, "参数错误", describe_names(f));
    }
    auto v = [&](size_t i) -> const std::string& { return f[i].second; };
    const std::string& uid = v(0);
    const std::string& activity_id = v(1);
    const std::string& tel = v(2);
    const std::string& raw_md5 = v(3);
    const std::string& date = v(13);
    // file_size and size must be the same text, so "1024" with "01024" fails. Width, height and
    // fps take digits only, which refuses an fps of "29.97", while duration may have a fraction.
    // Point, media type and orientation may be negative.
    const bool values_ok = is_integer(activity_id) && is_md5(raw_md5) && is_md5(v(4)) &&
                           !v(6).empty() && is_integer(v(7)) && all_digits(v(8)) && v(8) == v(9) &&
                           is_integer(v(10)) && v(11) == "clinet_info" && is_real(v(12)) &&
                           all_digits(v(15)) && all_digits(v(16)) && v(17) == "1" && v(18) == "1" &&
                           all_digits(v(19)) && is_integer(v(20));
    if (!values_ok) return refuse(ep, kBadFields, "参数错误", "field values");
    if (!date_stamp_is_fresh(date, now(), config_.date_tolerance_s)) {
        return refuse(ep, kExpired, "请求已过期", "date stamp not within tolerance");
    }
    if (v(14) != expected_auth_md5(uid, tel, activity_id, {}, date, config_.auth_login)) {
        return refuse(ep, kBadSignature, "签名错误", "auth_md5 does not verify");
    }
    const User* user = data_.user_by_tel(tel);
    if (!user || user->uid.text != uid) return refuse(ep, kUnknown, "用户不存在", "unknown user");
    const Activity* activity = data_.activity(activity_id);
    if (!activity || !data_.is_member(*user, *activity)) {
        return refuse(ep, kNotAllowed, "无权上传到该活动", "not a member of the activity");
    }
    const bool point_known = std::any_of(activity->points.begin(), activity->points.end(),
                                         [&](const Point& p) { return p.point_id.text == v(7); });
    if (!point_known) return refuse(ep, kUnknown, "地点不存在", "unknown point " + v(7));
    std::lock_guard lock(mu_);
    const auto issued = key_by_raw_md5_.find(raw_md5);
    // The key must be the very one check_md5 stored for this content, so a callback without an
    // earlier successful check is refused.
    if (issued == key_by_raw_md5_.end() || issued->second != v(5)) {
        console("refused callback: key was not issued for this raw_md5");
        return ok(refusal(kUnknown, "key不匹配"));
    }
    // Repeating the callback is harmless: the set ignores the duplicate and the issued key stays,
    // so the answer is again status 0. From now on check_md5 answers -80 for this pair.
    confirmed_.insert({activity->activity_id.text, raw_md5});
    console("confirmed " + v(5));
    return ok("{\"status\":0}");
}

} // namespace quevra::standin
