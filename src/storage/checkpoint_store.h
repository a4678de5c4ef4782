#pragma once
// What an unfinished multipart upload has achieved, kept on disk so that the
// next attempt for the same file and key sends only what is missing.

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
    std::vector<CheckpointPart> parts; // done, ascending by number

    bool operator==(const Checkpoint&) const = default;
};

class CheckpointStore {
  public:
    // Files live in <root>/checkpoints/.
    explicit CheckpointStore(std::filesystem::path root);

    // <root>/checkpoints/<md5 of the identity>.json
    std::filesystem::path fileFor(const CheckpointIdentity& id) const;

    // The checkpoint for this upload if it is still valid for the file as it
    // is now (same identity, size, modification time and part size). A file
    // that cannot be read or parsed, or describes another state of the file,
    // is deleted and nullopt returned: the upload then starts over.
    std::optional<Checkpoint> load(const CheckpointIdentity& id, std::uint64_t fileSize,
                                   std::int64_t mtimeNs, std::uint64_t partSize) const;

    // Written whole to a temporary file, then renamed over the old one, so a
    // crash leaves either the old or the new state. Error text on failure.
    std::optional<std::string> save(const Checkpoint& cp) const;

    void remove(const CheckpointIdentity& id) const;

  private:
    std::filesystem::path dir_;
};

// Serialised form (exposed for tests).
std::string checkpoint_to_json(const Checkpoint& cp);
std::optional<Checkpoint> checkpoint_from_json(const std::string& text);

} // namespace quevra::storage
