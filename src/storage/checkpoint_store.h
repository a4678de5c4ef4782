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

// A multipart upload named in the journal of begun uploads.
struct BegunUpload {
    CheckpointIdentity identity;
    std::string uploadId;

    bool operator==(const BegunUpload&) const = default;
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

    // The journal of begun uploads, in the root beside the checkpoints'
    // folder (<root>/uploads.journal): one line per
    // upload begun or resumed and per upload ended (completed, aborted, gone),
    // appended, never rewritten while a run writes it. A checkpoint can be
    // damaged (cut short, emptied); the journal still names the upload, so the
    // next run can abort what it cannot resume.
    void begun(const BegunUpload& upload) const;
    void ended(const std::string& uploadId) const;

    // At the start of a run, before any of its uploads: the journal so far is
    // set aside as the earlier runs' (joined to what was set aside before and
    // not yet swept), and this run's begins afresh.
    void setAsideJournal() const;
    // The earlier runs' uploads that never ended, for one sweeper of the run:
    // the first to ask takes them all, later ones get none. finishSweep()
    // records those to keep in this run's journal and forgets the rest.
    std::vector<BegunUpload> claimEarlierUploads() const;
    void finishSweep(const std::vector<BegunUpload>& kept) const;

    // Whether the upload can still be resumed from its checkpoint: the
    // checkpoint is whole, names this upload and the file is still in the
    // state it describes.
    bool resumable(const BegunUpload& upload) const;

  private:
    std::filesystem::path journalFile() const;
    std::filesystem::path earlierFile() const;
    std::filesystem::path claimedFile() const;

    std::filesystem::path root_;
    std::filesystem::path dir_;
};

// One journal line, and the uploads a journal's text leaves unended (lines
// cut short or unreadable are skipped). Exposed for tests.
std::string journal_line(const BegunUpload& upload);
std::string journal_end_line(const std::string& uploadId);
std::vector<BegunUpload> unended_uploads(const std::string& journalText);

// Serialised form (exposed for tests).
std::string checkpoint_to_json(const Checkpoint& cp);
std::optional<Checkpoint> checkpoint_from_json(const std::string& text);
// The upload id a checkpoint of any format names for the upload `id`, when it
// can still be read: what an unusable checkpoint leaves at the service.
std::optional<std::string> checkpoint_upload_id(const std::string& text,
                                                const CheckpointIdentity& id);

} // namespace quevra::storage
