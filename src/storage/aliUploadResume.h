#pragma once
// One upload attempt of a job record: the file goes to OSS under the key the
// backend assigned, then the backend is told, with the confirmation callback,
// that it has arrived.

#include "backend/backendConfig.h"
#include "common/expected.h"
#include "core/fileStructure.h"
#include "storage/oss_client.h"
#include "storage/resumable_upload.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quevra::storage {

// Where worker messages go (the message queue, once the worker has one).
using PostMessage = std::function<void(const std::string&)>;

struct AliUploadConfig {
    std::string endpoint;           // oss_endpoint setting
    std::string bucket;             // oss_bucket setting
    backend::BackendConfig backend; // callback port and signing tag
    ClientOptions client;
    std::chrono::milliseconds callbackPause{1000};
};

// Whole percent of done/total, formed in double precision and cut toward
// zero (29 of 100 -> 28); nullopt for a total of 0.
std::optional<int> progress_percent(std::uint64_t done, std::uint64_t total);

// The progress callback that posts "percent,<base name of item.fileName> (<n>%)"
// for every report. Keeps no state, so any part thread may call it.
ProgressCallback progress_poster(const fileStructure& item, PostMessage post);

// Stored and confirmed, or the reason it was not. The confirmation date and
// signature are made once, before the transfer; the callback is then sent
// every callbackPause until any answer comes. A callback address without a
// host name could never be answered and fails at once, before any transfer.
Expected<UploadResult>
aliUploadResume(const std::string& accessKeyId, const std::string& securityToken,
                const std::string& accessKeySecret, const std::string& key,
                const std::filesystem::path& localKey, const std::filesystem::path& tmpPath,
                unsigned cpuCount, const std::string& callBackUrl, const UserId& uid,
                const std::string& tel, std::int64_t activity_id, const fileStructure& item,
                const PostMessage& messageQueue, const AliUploadConfig& config);

} // namespace quevra::storage
