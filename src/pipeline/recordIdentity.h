#pragma once
// The job record's fields that name the file hashed (file_size, file_mtime,
// crc64), read and written as one storage::FileIdentity.

#include "core/fileStructure.h"
#include "storage/file_identity.h"

#include <optional>

namespace quevra::pipeline {

// nullopt when the record lacks any of them.
std::optional<storage::FileIdentity> record_identity(const fileStructure& record);
void set_record_identity(fileStructure& record, const storage::FileIdentity& identity);

} // namespace quevra::pipeline
