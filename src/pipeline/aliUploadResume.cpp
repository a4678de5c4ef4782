#include "pipeline/aliUploadResume.h"

#include "backend/confirmation.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "pipeline/recordIdentity.h"
#include "pipeline/recordRequests.h"
#include "platform/paths.h"
#include "utils/url.h"

#include <thread>

namespace quevra::pipeline {

using namespace storage;

std::optional<int> progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    const double ratio = static_cast<double>(done) / static_cast<double>(total);
    return static_cast<int>(ratio * 100);
}

storage::ProgressCallback progress_poster(const fileStructure& item, PostMessage post) {
    const std::string baseName = platform::utf8_of(
        platform::path_from_utf8(item.fileName.value_or(std::string())).filename());
    return [baseName, post = std::move(post)](std::uint64_t done, std::uint64_t total) {
        if (auto pct = progress_percent(done, total)) post(messages::percent(baseName, *pct));
    };
}

namespace {

UploadOutcome outcome(UploadOutcome::Kind kind, std::string detail) {
    UploadOutcome o;
    o.kind = kind;
    o.detail = std::move(detail);
    return o;
}

// What a failed step of the upload comes to.
UploadOutcome::Kind failed_as(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::FileChanged:
        return UploadOutcome::Kind::FileChanged;
    case ErrorKind::Stopped:
        return UploadOutcome::Kind::Stopped;
    case ErrorKind::Paused:
        return UploadOutcome::Kind::Paused;
    default:
        return UploadOutcome::Kind::TransferFailed;
    }
}

// What the transfer and the confirmation need, made before anything is sent.
struct Attempt {
    std::unique_ptr<ObjectStore> store;
    FileIdentity expected; // the file as it was hashed
    QueryFields fields;    // the confirmation's, dated and signed
};

// First step: an attempt that cannot succeed ends before any request, and the
// confirmation carries the time the upload began, however long it takes.
Expected<Attempt, UploadOutcome>
prepare_attempt(const Credentials& credentials, const std::string& key,
                const std::filesystem::path& localKey, const std::string& callBackUrl,
                const backend::RunIdentity& run, const fileStructure& item,
                const AliUploadConfig& config) {
    using Kind = UploadOutcome::Kind;
    if (!parse_url(callBackUrl).host) {
        diag("aliUploadResume " + key + ": callback address has no host name");
        return outcome(Kind::TransferFailed, "callback address has no host name");
    }
    if (!config.store) return outcome(Kind::TransferFailed, "no object store configured");
    auto opened = config.store(credentials);
    if (!opened) {
        diag("aliUploadResume " + key + ": " + opened.error());
        return outcome(Kind::TransferFailed, opened.error());
    }
    const auto expected = record_identity(item);
    if (!expected) return outcome(Kind::FileChanged, "the record carries no identity of its file");
    if (auto same = check_file_identity(localKey, *expected); !same)
        return outcome(failed_as(same.failure().kind), same.error());

    const backend::ConfirmationStamp stamp = backend::makeConfirmationStamp(config.backend, run);
    QueryFields fields = backend::confirmationFields(run, confirmed_file(item), stamp);
    // The key the upload used, which the record carries too.
    for (auto& [name, value] : fields)
        if (name == "key") value = key;
    return Attempt{std::move(*opened), *expected, std::move(fields)};
}

// Second step: the object under the key holds the file's hashed bytes, and
// the file is still that file. Records in `done` what the confirmation's
// outcome reports too (an object reused, uploads left at the service); false,
// with its kind and detail set, when the file is not stored.
bool store_object(ObjectStore& store, const std::string& key, const std::filesystem::path& localKey,
                  const std::filesystem::path& tmpPath, unsigned cpuCount,
                  const fileStructure& item, const FileIdentity& expected,
                  const PostMessage& messageQueue, const AliUploadConfig& config,
                  UploadOutcome& done) {
    // Before the first transfer: the uploads earlier runs began and can no
    // longer resume are aborted, so their parts are not kept (and billed).
    if (config.earlierUploadsSwept && !config.earlierUploadsSwept->exchange(true))
        abort_unresumable_uploads(store, CheckpointStore(tmpPath), {});

    // Stored by an earlier run whose confirmation never went through: the
    // same bytes need not travel again.
    auto head = store.headObject(key);
    if (head && head->size == expected.stamp.size && head->crc64 == expected.crc64) {
        done.reusedStoredObject = true;
    } else {
        const CheckpointStore checkpoints(tmpPath);
        ResumableOptions options;
        // One part per processor as designed, more where the link has room
        // for them (a venue's uplink with a long round trip).
        options.partsInFlight = cpuCount;
        options.maxPartsInFlight = std::max(cpuCount, storage::kPartsInFlightOnALink);
        options.checkpoints = &checkpoints;
        options.progress = progress_poster(item, messageQueue);
        options.expected = expected;
        options.abortFailed = [&done](const std::string& why) {
            done.abortFailures.push_back(why);
        };
        options.throttle = config.throttle;
        options.stopRequested = config.stopRequested;
        options.paused = config.paused;
        auto uploaded = resumable_upload(store, key, localKey, options);
        if (!uploaded) {
            diag("aliUploadResume " + key + ": " + uploaded.error().describe());
            done.kind = failed_as(uploaded.error().kind);
            done.detail = uploaded.error().describe();
            return false;
        }
    }
    if (auto same = check_file_identity(localKey, expected); !same) {
        done.kind = failed_as(same.failure().kind);
        done.detail = same.error();
        return false;
    }
    return true;
}

// Last step: the backend is told until it answers, the outage limit passes or
// the run stops. `done` carries what the storing step recorded.
UploadOutcome confirm_stored(const std::string& key, const std::string& callBackUrl,
                             const QueryFields& fields, const AliUploadConfig& config,
                             UploadOutcome done) {
    using Kind = UploadOutcome::Kind;
    Outage own(kDefaultOutageLimit);
    Outage& outage = config.confirmationOutage ? *config.confirmationOutage : own;
    Backoff backoff(config.callbackPause, config.callbackPauseCap);
    const auto stopping = [&config] { return config.stopRequested && config.stopRequested(); };
    const auto paused = [&config] { return config.paused && config.paused(); };
    // A pause ends the wait for an answer too; the confirmation goes again
    // after it, as for any unanswered one.
    const auto stoppingOrPaused = [&] { return stopping() || paused(); };
    for (;;) {
        // A try never outlasts the outage it would extend.
        const auto sentAt = outage.now();
        const auto answer =
            backend::sendConfirmation(config.backend, callBackUrl, fields,
                                      {outage.tryLimit(config.outageProbe), stoppingOrPaused});
        using Answer = backend::ConfirmationAnswer::Kind;
        if (answer.kind == Answer::Accepted) {
            outage.answered();
            done.kind = Kind::Confirmed;
            return done;
        }
        if (answer.kind == Answer::Refused) {
            outage.answered();
            diag("aliUploadResume " + key + ": confirmation refused: " + answer.detail);
            done.kind = Kind::StoredNotConfirmed;
            done.detail = "确认被拒绝: " + answer.detail;
            return done;
        }
        if (stopping()) {
            done.kind = Kind::StoredNotConfirmed;
            done.detail = "运行已停止, 确认未完成";
            return done;
        }
        outage.failed(sentAt);
        if (outage.exceeded()) {
            diag("aliUploadResume " + key + ": confirmation unanswered for " +
                 messages::seconds(outage.elapsed()));
            done.kind = Kind::StoredNotConfirmed;
            done.detail =
                "确认无应答超过" + messages::seconds(outage.limit()) + ": " + answer.detail;
            return done;
        }
        // Slept in slices, so a stop is not kept waiting by a long pause.
        const auto until =
            std::chrono::steady_clock::now() + std::min(backoff.next(), outage.remaining());
        while (std::chrono::steady_clock::now() < until) {
            if (stopping()) break;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(500), until - std::chrono::steady_clock::now()));
        }
        // Nothing is sent while the run is paused, and the time does not
        // count against the outage: a pause gives no file up.
        if (paused()) {
            const auto pausedAt = outage.now();
            while (paused() && !stopping())
                std::this_thread::sleep_for(config.pauseSlice);
            outage.paused(
                std::chrono::duration_cast<std::chrono::milliseconds>(outage.now() - pausedAt));
        }
    }
}

} // namespace

UploadOutcome aliUploadResume(const std::string& accessKeyId, const std::string& securityToken,
                              const std::string& accessKeySecret, const std::string& key,
                              const std::filesystem::path& localKey,
                              const std::filesystem::path& tmpPath, unsigned cpuCount,
                              const std::string& callBackUrl, const UserId& uid,
                              const std::string& tel, std::int64_t activity_id,
                              const fileStructure& item, const PostMessage& messageQueue,
                              const AliUploadConfig& config) {
    auto attempt =
        prepare_attempt(Credentials{accessKeyId, accessKeySecret, securityToken}, key, localKey,
                        callBackUrl, backend::RunIdentity{uid, tel, activity_id}, item, config);
    if (!attempt) return attempt.failure();
    UploadOutcome done;
    if (!store_object(*attempt->store, key, localKey, tmpPath, cpuCount, item, attempt->expected,
                      messageQueue, config, done))
        return done;
    return confirm_stored(key, callBackUrl, attempt->fields, config, std::move(done));
}

} // namespace quevra::pipeline
