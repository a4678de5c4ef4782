#pragma once
// The login on a terminal: the same requests and checks as the login dialog,
// with the captcha picture saved to a file whose path is printed.

#include "backend/backendConfig.h"
#include "core/fileStructure.h"
#include "utils/digits.h"

#include <istream>
#include <ostream>

namespace quevra::app {

struct LoginResult {
    UserId uid;
    std::string name;
    std::string activity_answer; // raw, more than 10 bytes
    std::string tel;
};

Expected<LoginResult> terminalLogin(const backend::BackendConfig& cfg, std::string tel,
                                    std::istream& in, std::ostream& out);

} // namespace quevra::app
