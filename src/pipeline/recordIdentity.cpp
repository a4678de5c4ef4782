#include "pipeline/recordIdentity.h"

#include "base/text.h"

namespace quevra::pipeline {

std::optional<storage::FileIdentity> record_identity(const fileStructure& r) {
    if (!r.file_size || *r.file_size < 0 || !r.file_mtime || !r.crc64) return std::nullopt;
    const auto crc = parse_u64(*r.crc64);
    if (!crc) return std::nullopt;
    return storage::FileIdentity{{static_cast<std::uint64_t>(*r.file_size), *r.file_mtime}, *crc};
}

void set_record_identity(fileStructure& r, const storage::FileIdentity& id) {
    r.file_size = static_cast<std::int64_t>(id.stamp.size);
    r.file_mtime = id.stamp.mtimeNs;
    r.crc64 = std::to_string(id.crc64);
}

} // namespace quevra::pipeline
