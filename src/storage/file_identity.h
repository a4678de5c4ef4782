#pragma once
// What makes a file the one that was hashed: its size and modification time,
// and the CRC-64 of the bytes hashed, taken in the same read as their MD5. The
// upload compares the file and the stored object against it, so that the bytes
// confirmed are the bytes hashed.

#include "base/expected.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quevra::storage {

// Size and modification time, from the file system.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

struct FileIdentity {
    FileStamp stamp;
    std::uint64_t crc64 = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileDigest {
    std::string md5; // 32 lowercase hex digits
    FileIdentity identity;
};

std::optional<FileStamp> stat_file(const std::filesystem::path& file);

// Why a file could not be hashed: it cannot be read at all (gone, denied, no
// regular file, a failed read), or it changed while it was read, so its bytes
// belong to no one state of it and another read may succeed.
struct DigestError {
    enum class Kind { Unreadable, Changed };
    Kind kind = Kind::Unreadable;
    std::string message; // names the file
};

// MD5 and CRC-64 of the file in one read.
Expected<FileDigest, DigestError> digest_file(const std::filesystem::path& file);

// Success while the file on disk is still the one hashed (its size and
// modification time); otherwise a FileChanged error saying how it differs.
Expected<void> check_file_identity(const std::filesystem::path& file, const FileIdentity& expected);

} // namespace quevra::storage
