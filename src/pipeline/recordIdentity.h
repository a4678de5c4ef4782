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

// The state a watched run's watcher queued the file in (queued_size,
// queued_mtime); nullopt for a record of a run that watches nothing.
std::optional<storage::FileStamp> queued_stamp(const fileStructure& record);
void set_queued_stamp(fileStructure& record, const storage::FileStamp& stamp);

// A watched run's record whose file is there but no longer in the state it
// was queued in: its new content is the watcher's to queue once it settles,
// so this record ends rather than follow the file (two records of one file
// could confirm one content twice).
bool superseded(const fileStructure& record);

} // namespace quevra::pipeline
