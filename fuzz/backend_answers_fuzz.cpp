// Every reader of a backend answer, on the same bytes: captcha, SMS code,
// activity and point lists, MD5 check, and the credential answer both as it
// arrives and with the input as its decrypted inner text.

#include "backend/activityList.h"
#include "backend/captcha.h"
#include "backend/checkMD5.h"
#include "backend/getAliSTS.h"
#include "backend/pointList.h"
#include "backend/smsCode.h"
#include "fuzz_check.h"
#include "utils/aes.h"
#include "utils/json.h"

namespace {

using namespace quevra;
using namespace quevra::backend;

const BackendConfig kCfg{"127.0.0.1", 80, "abcdefghijklm", "xyz", "0102030405060708"};
const RunIdentity kRun{{"10001", true}, "13800138000", 202};

void lists(const std::string& answer) {
    (void)parseActivities(answer);
    const PointListReading reading = readPoints(answer);
    // An answer of 10 bytes or fewer offers nothing.
    if (answer.size() <= 10) FUZZ_CHECK(!reading.complete && reading.points.empty());
}

void check(const std::string& answer) {
    auto r = parseCheckAnswer(answer);
    if (!r) return;
    FUZZ_CHECK(r->status == 0 || r->status == -80 || r->status == -4 || r->status == -10000);
    if (r->status == 0) FUZZ_CHECK(r->key && !r->key->empty() && r->call_back);
}

void sms(const std::string& answer) {
    const SmsAnswer a = parseSmsAnswer(answer);
    if (a.outcome != SmsAnswer::Outcome::Ok) return;
    (void)smsCodeMatches(a.code, "123456");
}

void credentials(const std::string& answer) {
    (void)parseStsAnswer(kCfg, kRun, answer);
    // Random bytes rarely decrypt to anything: encrypt them, so the inner
    // reader sees them as they are.
    const auto key = sts_key_text(kRun);
    FUZZ_CHECK(key);
    const auto sealed = aes_encrypt_base64(kCfg.sts_iv, *key, answer);
    if (!sealed) return;
    JsonWriter w;
    w.start_object().key("status").int64(0).key("result").string(*sealed).end_object();
    (void)parseStsAnswer(kCfg, kRun, w.text());
}

} // namespace

QUEVRA_FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = quevra::fuzz::text_of(data, size);
    (void)parseCaptchaAnswer(answer);
    sms(answer);
    lists(answer);
    check(answer);
    credentials(answer);
    return 0;
}
