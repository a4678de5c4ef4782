// The settings file: any text either reads or is refused with its line, and
// every setting read from it keeps to its rule.

#include "common/settings.h"
#include "fuzz_check.h"

#include <algorithm>

using quevra::Settings;

QUEVRA_FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The name given here has to come back in the error text of a refused input, which the check
    // below looks for.
    auto s = Settings::parse(quevra::fuzz::text_of(data, size), "fuzz.conf");
    if (!s) {
        FUZZ_CHECK(s.error().find("fuzz.conf") != std::string::npos);
        return 0;
    }
    // Plain range tests accept a negative char, which std::islower must not be given, and do not
    // depend on the locale.
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A setting that is absent tests false and skips its check; a port that is present must lie in
    // 1 to 65535, so a 0 let through would abort here.
    if (auto port = s->port()) FUZZ_CHECK(*port >= 1 && *port <= 65535);
    if (auto tag = s->auth_login())
        FUZZ_CHECK(tag->size() == 13 && std::all_of(tag->begin(), tag->end(), lower));
    if (auto prefix = s->sms_sign_prefix())
        FUZZ_CHECK(prefix->size() == 3 && std::all_of(prefix->begin(), prefix->end(), lower));
    if (auto iv = s->sts_iv())
        FUZZ_CHECK(iv->size() == 16 && std::all_of(iv->begin(), iv->end(), digit));
    if (auto host = s->host()) FUZZ_CHECK(!host->empty() && host->find('\0') == std::string::npos);
    if (auto detector = s->detector()) FUZZ_CHECK(*detector == "local" || *detector == "cloud");
    // No format is checked for these, only that no NUL byte sits inside, since that would cut the
    // value short wherever it is read as a C string.
    for (auto v : {s->oss_endpoint(), s->oss_bucket(), s->face_access_key_id(),
                   s->face_access_key_secret(), s->face_endpoint(), s->face_region()})
        if (v) FUZZ_CHECK(v->find('\0') == std::string::npos);
    return 0;
}
