#pragma once
// The job record of one media file. Fields appear as the record moves through
// the stages; a field no stage has written yet is absent (nullopt). The record
// travels between processes by value, as JSON text keyed by field name.

#include "backend/identity.h"
#include "base/expected.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quevra {

struct fileStructure {
    std::optional<std::string> fileName;
    std::optional<UserId> uid;
    std::optional<std::string> tel;
    std::optional<std::int64_t> activity_id;
    std::optional<std::int64_t> video_width;
    std::optional<std::int64_t> video_height;
    std::optional<double> duration;
    std::optional<std::int64_t> point;
    std::optional<int> media_type;
    std::optional<std::string> origin_filename;
    std::optional<std::string> extension;
    std::optional<int> times;
    std::optional<std::string> raw_md5;
    std::optional<std::string> call_back;
    std::optional<std::string> key;
    std::optional<int> orientation;
    std::optional<std::string> rotated_file_name;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> md5;
    std::optional<std::int64_t> fps;
    // Identity of the file to upload, taken with its md5: modification time
    // (ns since the epoch) and CRC-64/XZ of the hashed bytes (decimal text,
    // since it uses all 64 bits).
    std::optional<std::int64_t> file_mtime;
    std::optional<std::string> crc64;
    // Times the record was sent back to preparation (its file changed, or a
    // worker holding it died).
    std::optional<int> rechecks;
    // A watched run's file as the watcher queued it (its size and
    // modification time once settled): content it no longer has is
    // superseded, and the watcher queues the new content itself.
    std::optional<std::int64_t> queued_size;
    std::optional<std::int64_t> queued_mtime;

    bool operator==(const fileStructure&) const = default;
};

// JSON object of the present fields, in the record's field order.
std::string to_json(const fileStructure& record);
Expected<fileStructure> file_structure_from_json(const std::string& text);

} // namespace quevra
