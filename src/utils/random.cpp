#include "utils/random.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace quevra {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("no random bytes available");
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buf) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace quevra
