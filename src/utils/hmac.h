#pragma once
// The keyed digests request signatures are made of, as raw bytes. What they
// return is signing material: never write it to a diagnostic.

#include <string>
#include <string_view>

namespace quevra {

std::string hmac_sha1(std::string_view key, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

} // namespace quevra
