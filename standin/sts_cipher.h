#pragma once
// Encryption of the credential answer: AES-128-CBC with PKCS#7 padding, then
// standard Base64 with '=' padding.

#include <optional>
#include <string>
#include <string_view>

namespace quevra::standin {

// uid text + activity id + phone, cut to 16 characters; nullopt when shorter,
// since no AES key size fits it.
std::optional<std::string> sts_key_text(std::string_view uid, std::string_view activity_id,
                                        std::string_view tel);

// `key` and `iv` must be 16 bytes each. Returns nullopt on a cipher failure.
std::optional<std::string> aes128_cbc_encrypt(std::string_view key, std::string_view iv,
                                              std::string_view plaintext);

std::string base64_encode(std::string_view bytes);

// Random text of `n` characters from `alphabet` (OpenSSL's generator).
std::string random_text(size_t n, std::string_view alphabet);

} // namespace quevra::standin
