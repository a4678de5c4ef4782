/*
 * Wraps OpenSSL's Base64 block routines. Decoding first gathers the alphabet characters and counts
 * the "=" signs, then checks that count and decodes the gathered text in one call, so line breaks
 * in the input do no harm.
 */
#include "utils/base64.h"

#include <openssl/evp.h>

namespace quevra {

namespace {
bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}
} // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    std::string data;
    data.reserve(text.size());
    size_t pad = 0;
    for (const char c : text) {
        if (c == '=') {
            ++pad;
        } else if (in_alphabet(c)) {
            if (pad > 0) return std::nullopt; // data after padding
            data += c;
        }
    }
    // Exactly the padding that completes the last quantum.
    const size_t tail = data.size() % 4;
    // Two leftover symbols hold one byte and need "==", three hold two bytes and need "=".
    const size_t needed = tail == 0 ? 0 : tail == 2 ? 2 : tail == 3 ? 1 : 99;
    if (pad != needed) return std::nullopt;
    data.append(pad, '=');
    // Text with nothing but skipped characters decodes to an empty string, not a failure.
    if (data.empty()) return std::string();

    std::string out(data.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()));
    if (n < 0) return std::nullopt;
    // "TQ==" decodes to 3 bytes, and taking off 2 leaves "M".
    out.resize(static_cast<size_t>(n) - pad); // DecodeBlock counts padding as zero bytes
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // Four symbols per started group of three: 4 bytes give 8. The NUL that OpenSSL appends falls
    // on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace quevra
