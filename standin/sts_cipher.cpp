/*
 * Supplies the steps for an encrypted answer: sts_key_text derives the AES key from request
 * values, aes128_cbc_encrypt encrypts with it, and base64_encode turns the raw bytes into text.
 * The first two return nullopt when they cannot deliver, so callers must test the result before
 * going on. base64_encode also serves the RPC signature.
 */
#include "standin/sts_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace quevra::standin {

std::optional<std::string> sts_key_text(std::string_view uid, std::string_view activity_id,
                                        std::string_view tel) {
    std::string text(uid);
    text += activity_id;
    text += tel;
    // Length is counted in bytes. "1001", "77" and "12345678901" join to 17, and the key is the
    // first 16: 1001771234567890.
    if (text.size() < 16) return std::nullopt;
    return text.substr(0, 16);
}

std::optional<std::string> aes128_cbc_encrypt(std::string_view key, std::string_view iv,
                                              std::string_view plaintext) {
    if (key.size() != 16 || iv.size() != 16) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v) != 1) return std::nullopt;
    // Padding adds 1 to 16 bytes, so 5 bytes of plaintext become 16 and 16 become 32; the extra 32
    // leaves room for that.
    std::vector<unsigned char> out(plaintext.size() + 32);
    int n1 = 0;
    int n2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &n1,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        return std::nullopt;
    }
    // n1 counts the bytes written by the update and n2 those of the final padded block placed
    // after them; the rest of the buffer is unused.
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n1 + n2));
}

std::string base64_encode(std::string_view bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes remain, and the missing low bits are zero: "M" gives TQ== and "Ma"
        // gives TWE=.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string random_text(size_t n, std::string_view alphabet) {
    std::vector<unsigned char> raw(n);
    if (n > 0) RAND_bytes(raw.data(), static_cast<int>(n));
    std::string out;
    out.reserve(n);
    // Each byte picks a character by its remainder, so with ten characters byte 23 picks index 3.
    // alphabet must not be empty, as its size is the divisor.
    for (unsigned char b : raw)
        out += alphabet[b % alphabet.size()];
    return out;
}

} // namespace quevra::standin
