/*
 * Ties a digest to one state of a file. digest_file takes a stamp of size and modification time
 * before and after the bytes are hashed, and hands out a digest only when both stamps and the
 * number of bytes read agree. check_file_identity later compares a fresh stamp with the kept one
 * and does not read the content again.
 */
#include "storage/file_identity.h"

#include "base/text.h"
#include "platform/paths.h"
#include "storage/crc64.h"
#include "utils/md5.h"

namespace quevra::storage {

namespace fs = std::filesystem;

std::optional<FileStamp> stat_file(const fs::path& file) {
    std::error_code ec;
    // With an error code instead of an exception, a missing file and a directory both give false
    // and end here.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    // The count runs from the file clock's own epoch, so it serves for comparing stamps, not as a
    // Unix time.
    return FileStamp{
        size, static_cast<std::int64_t>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch())
                      .count())};
}

Expected<FileDigest, DigestError> digest_file(const fs::path& file) {
    using Kind = DigestError::Kind;
    auto opened = platform::RegularFile::open(platform::utf8_of(file));
    if (!opened) return DigestError{Kind::Unreadable, opened.error().message};
    const auto before = stat_file(file);
    if (!before) return DigestError{Kind::Unreadable, "cannot read " + platform::utf8_of(file)};
    std::uint64_t crc = 0;
    std::uint64_t read = 0;
    // Both sums are fed from the same buffers, so they cannot describe different contents.
    auto md5 = md5_file(*opened, [&](const unsigned char* data, std::size_t len) {
        crc = crc64_update(crc, data, len);
        read += len;
    });
    if (!md5) return DigestError{Kind::Unreadable, md5.error()};
    // A file that vanished meanwhile leaves `after` empty, which differs from `before` and so
    // counts as Changed.
    const auto after = stat_file(file);
    if (after != before || read != before->size)
        return DigestError{Kind::Changed,
                           platform::utf8_of(file) + " changed while it was being hashed"};
    return FileDigest{*md5, {*before, crc}};
}

Expected<void> check_file_identity(const fs::path& file, const FileIdentity& expected) {
    const auto now = stat_file(file);
    if (!now)
        return make_error(platform::utf8_of(file) + " can no longer be read",
                          ErrorKind::FileChanged);
    if (now->size != expected.stamp.size)
        return make_error(platform::utf8_of(file) + " changed size (" +
                              std::to_string(expected.stamp.size) + " -> " +
                              std::to_string(now->size) + " bytes)",
                          ErrorKind::FileChanged);
    if (now->mtimeNs != expected.stamp.mtimeNs)
        return make_error(platform::utf8_of(file) + " was modified", ErrorKind::FileChanged);
    return {};
}

} // namespace quevra::storage
