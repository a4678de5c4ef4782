#pragma once
// What an unfinished multipart upload has achieved, kept on disk so that the
// next attempt for the same file and key sends only what is missing.

#include "base/expected.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quevra::storage {

// One upload is one local file going to one object.
struct CheckpointIdentity {
    std::string endpoint;
    std::string bucket;
    std::string key;
    std::string localFile; // absolute path

    bool operator==(const CheckpointIdentity&) const = default;
};

struct CheckpointPart {
    int number = 0;
    std::uint64_t size = 0;
    std::string etag;
    std::uint64_t crc64 = 0;

    bool operator==(const CheckpointPart&) const = default;
};

struct Checkpoint {
    CheckpointIdentity identity;
    std::string uploadId;
    std::uint64_t fileSize = 0;
    std::int64_t mtimeNs = 0; // modification time of the file when the upload began
    std::uint64_t partSize = 0;
    std::uint64_t fileCrc64 = 0;       // CRC-64 of the file as hashed; 0 when not known
    std::vector<CheckpointPart> parts; // done, ascending by number

    bool operator==(const Checkpoint&) const = default;
};

// The state of the file a checkpoint must match to be resumed.
struct CheckpointFileState {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t crc64 = 0;
    std::uint64_t partSize = 0;
};

struct CheckpointLoad {
    std::optional<Checkpoint> usable;
    // The multipart upload an unusable checkpoint had begun for this key: it
    // holds parts at the service until it is aborted.
    std::optional<std::string> orphanUploadId;
};

class CheckpointStore {
  public:
    // Files live in <root>/checkpoints/.
    explicit CheckpointStore(const std::filesystem::path& root);

    // <root>/checkpoints/<md5 of the identity>.json
    std::filesystem::path fileFor(const CheckpointIdentity& id) const;

    // The checkpoint for this upload if it is still valid for the file as it
    // is now (same identity, size, modification time, CRC-64 and part size).
    // A file that cannot be read or parsed, or describes another state of the
    // file, is deleted: the upload then starts over, after aborting the
    // upload id it names when that can still be read.
    CheckpointLoad load(const CheckpointIdentity& id, const CheckpointFileState& file) const;

    // Written whole to a temporary file, then renamed over the old one, so a
    // crash leaves either the old or the new state. The folder is made
    // owner-only, like the files.
    Expected<void> save(const Checkpoint& cp) const;

    void remove(const CheckpointIdentity& id) const;

  private:
    std::filesystem::path dir_;
};

// Serialised form (exposed for tests).
std::string checkpoint_to_json(const Checkpoint& cp);
std::optional<Checkpoint> checkpoint_from_json(const std::string& text);
// The upload id a checkpoint of any format names for the upload `id`, when it
// can still be read: what an unusable checkpoint leaves at the service.
std::optional<std::string> checkpoint_upload_id(const std::string& text,
                                                const CheckpointIdentity& id);

} // namespace quevra::storage
