#pragma once
// The maker's backend as the uploader sees it: captcha, SMS code, activity
// and point lists, MD5 check, storage credentials and the upload confirmation.
// It verifies every request the way the real service does (field names and
// order, signatures, dates, captcha) and refuses what does not verify with the
// answer the real service gives.

#include "standin/credentials_registry.h"
#include "standin/demo_data.h"
#include "standin/http_front.h"

#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quevra::standin {

struct BackendConfig {
    std::string auth_login;      // signing tag shared with the client
    std::string sms_sign_prefix; // first component of the SMS sign
    std::string sts_iv;          // 16 bytes
    std::string public_host = "127.0.0.1";
    int public_port = 0; // the stand-in's own port, for the addresses it hands out
    long date_tolerance_s = 15 * 60;
};

// Paths the backend serves besides the client's fixed endpoint constants.
inline constexpr const char* kCallbackPath = "/vendra/video/uploadCallback.json";
inline constexpr const char* kCaptchaPicturePrefix = "/captcha/";

class BackendService : public Service {
  public:
    BackendService(BackendConfig config, DemoData data, CredentialsRegistry& credentials);

    // Set once the port is known, before the server starts answering.
    void set_public_port(int port) { config_.public_port = port; }

    std::optional<std::string> endpoint_for(const std::string& method,
                                            const std::string& path) const override;
    Answer handle(const IncomingRequest& request) override;

    // True when the content `raw_md5` has been confirmed for the activity.
    bool is_confirmed(const std::string& activity_id, const std::string& raw_md5) const;

  private:
    Answer captcha(const Fields& f);
    Answer picture(const std::string& path);
    Answer sms_code(const Fields& f);
    Answer activity_list(const Fields& f);
    Answer point_list(const Fields& f);
    Answer check_md5(const Fields& f);
    Answer sts_key(const Fields& f);
    Answer callback(const Fields& f);

    std::string base_url() const;

    BackendConfig config_;
    const DemoData data_;
    CredentialsRegistry& credentials_;

    mutable std::mutex mu_;
    std::map<std::string, std::string> captcha_by_uuid_;
    std::map<std::string, std::string> key_by_raw_md5_;
    std::set<std::pair<std::string, std::string>> confirmed_; // (activity id as written, raw_md5)
};

} // namespace quevra::standin
