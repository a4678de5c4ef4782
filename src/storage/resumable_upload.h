#pragma once
// Upload of one local file to one object: a single PUT for small files,
// otherwise a parallel multipart upload that survives failed attempts through
// the checkpoint store, verified end to end with CRC-64 where the store
// answers it. Works on any ObjectStore.

#include "storage/checkpoint_store.h"
#include "storage/file_identity.h"
#include "storage/object_store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace quevra::storage {

// Bytes of the file sent so far, and its size. Called from the part threads
// one at a time, every uploadBufferSize bytes (128 KiB by default).
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::uint64_t kMultipartThreshold = 204800;
inline constexpr std::uint64_t kPartSize = 1048576;
inline constexpr std::uint64_t kMaxParts = 10000;

// The part size for a file: `preferred`, or for a file that would need more
// than maxParts of it, the smallest size that fits it in maxParts parts.
std::uint64_t part_size_for(std::uint64_t fileSize, std::uint64_t preferred = kPartSize,
                            std::uint64_t maxParts = kMaxParts);
// Each part in flight holds one part-sized buffer; this keeps memory bounded
// whatever the processor count.
inline constexpr unsigned kMaxPartsInFlight = 32;
// The most a run lets one upload grow to when the link rewards it: four fill
// a 100 Mbit/s link at 40 ms, a longer round trip needs more.
inline constexpr unsigned kPartsInFlightOnALink = 16;

struct ResumableOptions {
    std::uint64_t multipartThreshold = kMultipartThreshold;
    std::uint64_t partSize = kPartSize;
    unsigned partsInFlight = 1;
    // Above partsInFlight: the count may grow up to this while the measured
    // throughput grows with it, and shrinks back when it stops helping
    // (storage/parts_in_flight.h). At or below: the count stays fixed.
    unsigned maxPartsInFlight = 0;
    const CheckpointStore* checkpoints = nullptr; // none: every attempt starts over
    // The checkpoint is written when the upload begins, at most this often
    // while parts arrive, and when an attempt fails: a crash loses the parts
    // stored since the last write, which the next attempt sends again.
    std::chrono::milliseconds checkpointInterval{1000};
    ProgressCallback progress;
    // Sends of one part per attempt when the failure is transient (no answer
    // or 5xx); other refusals end the attempt at once.
    int sendsPerPart = 3;
    std::chrono::milliseconds retryPause{200};
    // The file as it was hashed. When set, the upload stores nothing but those
    // very bytes: a file that is no longer in that state, or whose bytes read
    // now have another CRC-64, ends the attempt with ErrorKind::FileChanged, and a
    // multipart upload begun for it is aborted.
    std::optional<FileIdentity> expected;
    // Told when a multipart upload that holds parts at the service could not
    // be aborted (the parts stay stored until the bucket's rules remove them).
    std::function<void(const std::string&)> abortFailed;
    // Called with every piece of a body just before it goes out; may wait,
    // which is how the run's upload rate limit holds.
    std::function<void(std::uint64_t bytes)> throttle;
    // Asked before each part: true ends the attempt with ErrorKind::Stopped once the
    // parts in flight are stored, the checkpoint kept for the next run.
    std::function<bool()> stopRequested;
    // Asked before anything is sent and before each part: true ends the
    // attempt the same way with ErrorKind::Paused, for the caller to go on
    // from the checkpoint once the run resumes. The attempt ends rather than
    // waits, so that the caller can fetch fresh credentials after a pause
    // longer than they last.
    std::function<bool()> paused;
};

struct UploadResult {
    std::uint64_t size = 0;
    std::uint64_t crc64 = 0;
    std::string etag;
    bool multipart = false;
    int partsSent = 0;    // parts uploaded by this attempt
    int partsResumed = 0; // parts a previous attempt had stored (confirmed by ListParts)
};

// Errors that arise on this side carry httpStatus 0 and the kind
// FileUnreadable, FileChanged, CrcMismatch, TooManyParts, Stopped or Paused.
StoreResult<UploadResult> resumable_upload(ObjectStore& store, const std::string& key,
                                           const std::filesystem::path& localFile,
                                           const ResumableOptions& options);

// Aborts the multipart uploads earlier runs began and never ended that can no
// longer be resumed: their checkpoint is damaged, gone or names another
// upload, or their file changed. Those that can still be resumed stay
// recorded, and so do those that could not be aborted (told to `abortFailed`,
// tried again by the next run). Once per run, by whichever upload worker
// comes first.
void abort_unresumable_uploads(ObjectStore& store, const CheckpointStore& checkpoints,
                               const std::function<void(const std::string&)>& abortFailed);

} // namespace quevra::storage
