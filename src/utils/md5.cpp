#include "utils/md5.h"

#include "base/hex.h"
#include "platform/paths.h"
#include "platform/platform.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quevra {

namespace {

struct EvpCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EvpCtx = std::unique_ptr<EVP_MD_CTX, EvpCtxDeleter>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};


} // namespace

Expected<std::string> md5_file(const std::filesystem::path& name) {
    return md5_file(name, {});
}

Expected<std::string> md5_file(const std::filesystem::path& name, const PieceObserver& also) {
    std::unique_ptr<std::FILE, FileCloser> f(platform::open_c_file(name, "rb"));
    if (!f)
        return make_error("cannot open " + platform::utf8_of(name) + ": " + std::strerror(errno));
    // The stdio buffer would only add a copy: read straight into our piece.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);

    EvpCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return make_error("md5: cannot initialise digest");

    // 256 KiB pieces: large enough that reads cost nothing next to the digest.
    constexpr size_t kPiece = 256 * 1024;
    auto buf = std::make_unique<unsigned char[]>(kPiece);
    for (;;) {
        const size_t n = std::fread(buf.get(), 1, kPiece, f.get());
        if (n > 0) {
            EVP_DigestUpdate(ctx.get(), buf.get(), n);
            if (also) also(buf.get(), n);
        }
        if (n < kPiece) {
            if (std::ferror(f.get()))
                return make_error("cannot read " + platform::utf8_of(name) + ": " +
                                  std::strerror(errno));
            break;
        }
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
