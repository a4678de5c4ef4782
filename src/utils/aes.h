#pragma once

#include <optional>
#include <string>

namespace quevra {

// Decrypts the Base64 text `encryptString` with AES-128-CBC under the UTF-8
// bytes of `key` and `IV` (16 bytes each) and removes the backend's padding:
// the last byte n drops the last n bytes (n of 0 or beyond the length leaves
// nothing). nullopt on any failure, an empty result included.
std::optional<std::string> aes_string(const std::string& IV, const std::string& key,
                                      const std::string& encryptString);

// The inverse with PKCS#7 padding, for the stand-in peer and tests.
std::optional<std::string> aes_encrypt_base64(const std::string& IV, const std::string& key,
                                              const std::string& plaintext);

} // namespace quevra
