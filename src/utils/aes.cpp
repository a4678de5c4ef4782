/*
 * Encrypts and decrypts short texts with AES-128-CBC through OpenSSL, with Base64 as the outer
 * form. Decryption switches OpenSSL's padding off and strips it by hand, while encryption leaves
 * padding to OpenSSL. The two are inverses except for an empty plaintext, which encrypts to one
 * block but decrypts to nullopt.
 */
#include "utils/aes.h"

#include "utils/base64.h"

#include <openssl/evp.h>

#include <memory>

namespace quevra {

namespace {

// Frees the OpenSSL context on every early return.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

std::optional<std::string> aes_string(const std::string& IV, const std::string& key,
                                      const std::string& encryptString) {
    // OpenSSL takes bare pointers and reads 16 bytes from each, so the lengths must be checked
    // first.
    if (key.size() != 16 || IV.size() != 16) return std::nullopt;
    auto cipher = base64_decode(encryptString);
    // Without padding, CBC accepts whole blocks only. Refusing empty input also keeps plain.back()
    // below valid.
    if (!cipher || cipher->empty() || cipher->size() % 16 != 0) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(IV)) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0); // the padding rule below is the backend's own
    std::string plain(cipher->size(), '\0');
    int n = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                          bytes(*cipher), static_cast<int>(cipher->size())) != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) !=
        1)
        return std::nullopt;
    plain.resize(static_cast<size_t>(n + tail));

    // The cast keeps bytes above 127 positive. Only the last byte is looked at, and it may exceed
    // a block: 32 bytes ending in 20 leave 12.
    const size_t pad = static_cast<unsigned char>(plain.back());
    if (pad == 0 || pad > plain.size()) return std::nullopt;
    plain.resize(plain.size() - pad);
    if (plain.empty()) return std::nullopt;
    return plain;
}

std::optional<std::string> aes_encrypt_base64(const std::string& IV, const std::string& key,
                                              const std::string& plaintext) {
    if (key.size() != 16 || IV.size() != 16) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(IV)) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes: 5 bytes become 16, and 16 become 32.
    std::string cipher(plaintext.size() + 16, '\0');
    int n = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &n,
                          bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + n,
                            &tail) != 1)
        return std::nullopt;
    cipher.resize(static_cast<size_t>(n + tail));
    return base64_encode(cipher);
}

} // namespace quevra
