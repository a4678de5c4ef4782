/*
 * Takes one upload from checking its settings to the confirmed end. The callback address and the
 * endpoint are parsed first, so a bad one fails before file data moves. Then the confirmation
 * fields are fixed, the file goes up in parts with checkpoints under tmpPath, and the callback is
 * repeated until sendConfirmation reports success. Errors up to the end of the transfer are logged
 * and returned; a callback that fails is just tried again.
 */
#include "storage/aliUploadResume.h"

#include "backend/confirmation.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "utils/url.h"

#include <thread>

namespace quevra::storage {

std::optional<int> progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    const double ratio = static_cast<double>(done) / static_cast<double>(total);
    return static_cast<int>(ratio * 100);
}

ProgressCallback progress_poster(const fileStructure& item, PostMessage post) {
    const std::string baseName =
        std::filesystem::path(item.fileName.value_or(std::string())).filename().string();
    // The name and the post function are captured by value, so the callback stays usable after
    // `item` is gone. A total of 0 has no percentage and posts nothing.
    return [baseName, post = std::move(post)](std::uint64_t done, std::uint64_t total) {
        if (auto pct = progress_percent(done, total)) post(messages::percent(baseName, *pct));
    };
}

Expected<UploadResult>
aliUploadResume(const std::string& accessKeyId, const std::string& securityToken,
                const std::string& accessKeySecret, const std::string& key,
                const std::filesystem::path& localKey, const std::filesystem::path& tmpPath,
                unsigned cpuCount, const std::string& callBackUrl, const UserId& uid,
                const std::string& tel, std::int64_t activity_id, const fileStructure& item,
                const PostMessage& messageQueue, const AliUploadConfig& config) {
    if (!parse_url(callBackUrl).host) {
        diag("aliUploadResume " + key + ": callback address has no host name");
        return make_error("callback address has no host name");
    }
    auto endpoint = parse_endpoint(config.endpoint);
    if (!endpoint) {
        diag("aliUploadResume " + key + ": " + endpoint.error());
        return make_error(endpoint.error());
    }
    OssClient client(Credentials{accessKeyId, accessKeySecret, securityToken}, *endpoint,
                     config.bucket, config.client);

    // The callback carries the time the upload began, however long it takes.
    const backend::RunIdentity run{uid, tel, activity_id};
    const backend::ConfirmationStamp stamp = backend::makeConfirmationStamp(config.backend, run);
    QueryFields fields = backend::confirmationFields(run, item, stamp);
    // The key the upload used, which the record carries too.
    for (auto& [name, value] : fields)
        if (name == "key") value = key;

    const CheckpointStore checkpoints(tmpPath);
    // The options hold a plain pointer to `checkpoints`, which must therefore live until
    // resumable_upload returns.
    ResumableOptions options;
    options.partsInFlight = cpuCount;
    options.checkpoints = &checkpoints;
    options.progress = progress_poster(item, messageQueue);
    auto uploaded = resumable_upload(client, key, localKey, options);
    if (!uploaded) {
        diag("aliUploadResume " + key + ": " + uploaded.error().describe());
        return make_error(uploaded.error().describe());
    }

    // The object is stored by now, so only the callback is repeated, with the same fields. The
    // number of tries has no limit: the calling thread stays here until one succeeds.
    while (!backend::sendConfirmation(config.backend, callBackUrl, fields))
        std::this_thread::sleep_for(config.callbackPause);
    return uploaded.value();
}

} // namespace quevra::storage
