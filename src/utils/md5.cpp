/*
 * Computes MD5 digests through OpenSSL's EVP interface and returns them as hex. The path overloads
 * forward to the one taking an open file, which does all the reading: each piece goes into the
 * digest and then to the observer, if there is one.
 */
#include "utils/md5.h"

#include "base/hex.h"
#include "platform/paths.h"
#include "platform/platform.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace quevra {

namespace {

// Lets the digest context be freed on every way out of md5_file, the early error returns included.
struct EvpCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EvpCtx = std::unique_ptr<EVP_MD_CTX, EvpCtxDeleter>;

} // namespace

Expected<std::string> md5_file(const std::filesystem::path& name) {
    return md5_file(name, {});
}

Expected<std::string> md5_file(const std::filesystem::path& name, const PieceObserver& also) {
    auto file = platform::RegularFile::open(platform::utf8_of(name));
    if (!file) return make_error(file.error().message);
    return md5_file(*file, also);
}

Expected<std::string> md5_file(platform::RegularFile& file, const PieceObserver& also) {
    EvpCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return make_error("md5: cannot initialise digest");

    // 256 KiB pieces: large enough that reads cost nothing next to the digest.
    constexpr size_t kPiece = 256 * 1024;
    auto buf = std::make_unique<unsigned char[]>(kPiece);
    for (;;) {
        // Straight into our piece: no stdio buffer to copy through.
        const auto n = file.read(buf.get(), kPiece);
        if (!n) return make_error(n.error());
        // A read of zero bytes is the end. An empty file stops here on the first pass and gets the
        // digest of no bytes, not an error.
        if (*n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.get(), *n);
        // The buffer is reused by the next read, so the observer must use or copy the piece before
        // it returns.
        if (also) also(buf.get(), *n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return to_hex(digest, len);
}

std::string md5_string(std::string_view strString) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(strString.data(), strString.size(), digest, &len, EVP_md5(), nullptr);
    return to_hex(digest, len);
}

} // namespace quevra
