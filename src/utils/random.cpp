/*
 * Draws the requested number of bytes from OpenSSL's generator and returns them as hex; a failed
 * draw throws instead of returning.
 */
#include "utils/random.h"

#include "base/hex.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace quevra {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("no random bytes available");
    return to_hex(buf.data(), buf.size());
}

} // namespace quevra
