#pragma once
// The login on a terminal: the login session's steps, with the captcha
// picture saved to a file whose path is printed.

#include "backend/backendConfig.h"
#include "core/loginSession.h"

#include <istream>
#include <ostream>

namespace quevra::app {

Expected<LoginResult> terminalLogin(const backend::BackendConfig& cfg, std::string tel,
                                    std::istream& in, std::ostream& out);

} // namespace quevra::app
