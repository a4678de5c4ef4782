/*
 * Computes keyed digests with OpenSSL's one-shot HMAC; the public functions differ only in the
 * hash they pass to the shared helper.
 */
#include "utils/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quevra {

namespace {

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    // Built with an explicit length because raw digests may contain zero bytes: 20 bytes for
    // SHA-1, 32 for SHA-256.
    return std::string(reinterpret_cast<const char*>(out), len);
}

} // namespace

std::string hmac_sha1(std::string_view key, std::string_view data) {
    return hmac(EVP_sha1(), key, data);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    return hmac(EVP_sha256(), key, data);
}

} // namespace quevra
