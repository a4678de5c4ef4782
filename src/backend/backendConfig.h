#pragma once
// Where the backend is and the values shared with it, taken from the settings.

#include "base/expected.h"
#include "common/settings.h"

#include <string>

namespace quevra::backend {

struct BackendConfig {
    std::string host;
    int port = 80;
    std::string auth_login;      // signing tag
    std::string sms_sign_prefix; // first part of the SMS sign input
    std::string sts_iv;          // IV of the credential encryption
};

// Every value checked; the error names the setting and the file.
Expected<BackendConfig> backend_config(const Settings& settings);

} // namespace quevra::backend
