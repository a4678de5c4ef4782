/*
 * Reads the backend's settings one after another and returns the first error, so a BackendConfig
 * is built only when all are present.
 */
#include "backend/backendConfig.h"

namespace quevra::backend {

Expected<BackendConfig> backend_config(const Settings& s) {
    auto host = s.host();
    if (!host) return Error{host.error()};
    auto port = s.port();
    if (!port) return Error{port.error()};
    auto tag = s.auth_login();
    if (!tag) return Error{tag.error()};
    auto prefix = s.sms_sign_prefix();
    if (!prefix) return Error{prefix.error()};
    auto iv = s.sts_iv();
    if (!iv) return Error{iv.error()};
    // Filled by position: swapping two of the strings would still compile.
    return BackendConfig{*host, *port, *tag, *prefix, *iv};
}

} // namespace quevra::backend
