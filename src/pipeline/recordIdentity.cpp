/*
 * Converts between a record's optional fields and the storage stamps and identities. The hashed
 * state and the queued state are kept apart: hashing rewrites the first, while the second stays as
 * queued, so a later change to the file can be told from it.
 */
#include "pipeline/recordIdentity.h"

#include "base/text.h"
#include "platform/paths.h"

namespace quevra::pipeline {

std::optional<storage::FileIdentity> record_identity(const fileStructure& r) {
    // A negative size is refused before the cast, which would turn -1 into the largest 64-bit
    // value.
    if (!r.file_size || *r.file_size < 0 || !r.file_mtime || !r.crc64) return std::nullopt;
    const auto crc = parse_u64(*r.crc64);
    if (!crc) return std::nullopt;
    return storage::FileIdentity{{static_cast<std::uint64_t>(*r.file_size), *r.file_mtime}, *crc};
}

void set_record_identity(fileStructure& r, const storage::FileIdentity& id) {
    r.file_size = static_cast<std::int64_t>(id.stamp.size);
    r.file_mtime = id.stamp.mtimeNs;
    // Kept as decimal text, which holds the full unsigned range and is what record_identity parses
    // back.
    r.crc64 = std::to_string(id.crc64);
}

std::optional<storage::FileStamp> queued_stamp(const fileStructure& r) {
    if (!r.queued_size || *r.queued_size < 0 || !r.queued_mtime) return std::nullopt;
    return storage::FileStamp{static_cast<std::uint64_t>(*r.queued_size), *r.queued_mtime};
}

void set_queued_stamp(fileStructure& r, const storage::FileStamp& stamp) {
    r.queued_size = static_cast<std::int64_t>(stamp.size);
    r.queued_mtime = stamp.mtimeNs;
}

bool superseded(const fileStructure& r) {
    const auto queued = queued_stamp(r);
    if (!queued || !r.fileName) return false;
    // A file that is gone has no new content: it is reported as unreadable.
    const auto now = storage::stat_file(platform::path_from_utf8(*r.fileName));
    // Compares size and time only, so bytes rewritten under the same stamp do not count as
    // superseded.
    return now && *now != *queued;
}

} // namespace quevra::pipeline
