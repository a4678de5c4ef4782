#pragma once
// One upload attempt of a job record: the file goes to OSS under the key the
// backend assigned, then the backend is told, with the confirmation callback,
// that it has arrived.

#include "backend/backendConfig.h"
#include "base/expected.h"
#include "core/fileStructure.h"
#include "storage/object_store.h"
#include "storage/resumable_upload.h"
#include "utils/retry.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quevra::pipeline {

// Where worker messages go (the message queue, once the worker has one).
using PostMessage = std::function<void(const std::string&)>;

struct AliUploadConfig {
    // Opens the object store (the oss_endpoint and oss_bucket settings) with
    // the record's temporary credentials.
    storage::StoreFactory store;
    backend::BackendConfig backend; // callback port and signing tag
    // Pauses between sendings of an unanswered confirmation: the first, then
    // doubling up to the cap.
    std::chrono::milliseconds callbackPause{1000};
    std::chrono::milliseconds callbackPauseCap{60000};
    // The backend's outage as this worker sees it, kept across records; none:
    // one of kDefaultOutageLimit for this call alone. No sending waits longer
    // than what is left of it.
    Outage* confirmationOutage = nullptr;
    // Once the outage has lasted its limit, each file behind gets one sending
    // of this length before it is left stored but not confirmed.
    std::chrono::milliseconds outageProbe{2000};
    // Set once this worker has swept what earlier runs left at the service
    // (abort_unresumable_uploads, before its first transfer); none: no sweep.
    std::atomic<bool>* earlierUploadsSwept = nullptr;
    // The run's upload rate limit: may wait before each piece of a body goes out.
    std::function<void(std::uint64_t bytes)> throttle;
    // The run is stopping: the transfer ends at its next part with its
    // checkpoint kept, and a confirmation still waiting for the backend is
    // given up at once, even while it waits for its answer (the next run finds
    // the object and confirms it).
    std::function<bool()> stopRequested;
    // The run is paused: the transfer ends at its next part with its
    // checkpoint kept (Kind::Paused), and an unanswered confirmation is not
    // sent again until the run resumes, the pause left out of its outage.
    std::function<bool()> paused;
    // How often a confirmation waiting out a pause asks whether it is over.
    std::chrono::milliseconds pauseSlice{200};
};

inline constexpr std::chrono::minutes kDefaultOutageLimit{30};

// How one attempt ended.
struct UploadOutcome {
    enum class Kind {
        Confirmed,          // stored, and the backend accepted the confirmation
        TransferFailed,     // not stored: another attempt may succeed
        FileChanged,        // the file is not the one hashed: prepare it afresh
        StoredNotConfirmed, // stored, but the backend refused or never answered
        Stopped,            // the run stopped it: not stored, its checkpoint kept
        Paused,             // the run paused it: not stored, its checkpoint kept
    };
    Kind kind = Kind::TransferFailed;
    std::string detail;                     // why, for logs and the run report
    bool reusedStoredObject = false;        // the object was already stored: no transfer
    std::vector<std::string> abortFailures; // unfinished uploads left at the service
};

// Whole percent of done/total, formed in double precision and cut toward
// zero (29 of 100 -> 28); nullopt for a total of 0.
std::optional<int> progress_percent(std::uint64_t done, std::uint64_t total);

// The progress callback that posts "percent,<base name of item.fileName> (<n>%)"
// for every report. Keeps no state, so any part thread may call it.
storage::ProgressCallback progress_poster(const fileStructure& item, PostMessage post);

// Stores the record's file and confirms it. The confirmation date and
// signature are made once, before the transfer. The file must still be the
// one hashed (the record's file_size, file_mtime and crc64) before the
// transfer and before the confirmation, and only its hashed bytes are stored.
// An object already stored under the key with the hashed size and CRC-64 is
// not sent again. An unanswered confirmation is sent again with growing
// pauses until the outage limit, no sending waiting past it; a refusal ends
// it at once, since the same signed request would be refused again. A
// callback address without a host name could never be answered and fails at
// once, before any transfer.
UploadOutcome aliUploadResume(const std::string& accessKeyId, const std::string& securityToken,
                              const std::string& accessKeySecret, const std::string& key,
                              const std::filesystem::path& localKey,
                              const std::filesystem::path& tmpPath, unsigned cpuCount,
                              const std::string& callBackUrl, const UserId& uid,
                              const std::string& tel, std::int64_t activity_id,
                              const fileStructure& item, const PostMessage& messageQueue,
                              const AliUploadConfig& config);

} // namespace quevra::pipeline
