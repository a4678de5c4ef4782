#include "pipeline/mixOperation.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "pipeline/recordIdentity.h"
#include "platform/paths.h"
#include "storage/file_identity.h"
#include "utils/files.h"

namespace quevra::pipeline {

namespace {

constexpr long kPauseAfterFailedCallMs = 1000;

// A file gone or unreadable since the scan: reported, and its record dropped.
bool drop_unreadable(const WorkerContext& ctx, const std::string& name, const std::string& why) {
    diag("mixOperation: " + why);
    ctx.post(messages::fileUnreadable(ctx.pid, name));
    ctx.queues.release();
    return false;
}

// A watched file that changed after it was queued: the watcher queues its new
// content once settled, so this record ends here.
bool end_superseded(const WorkerContext& ctx, const fileStructure& r) {
    ctx.post(messages::contentSuperseded(ctx.pid, *r.fileName));
    ctx.queues.release();
    return false;
}

// A file still being written (or rewritten) has no one content to check yet:
// its record waits its turn again, a bounded number of times.
bool hash_again_later(const WorkerContext& ctx, fileStructure& r, const std::string& why) {
    diag("mixOperation: " + why);
    if (superseded(r)) return end_superseded(ctx, r);
    r.rechecks = r.rechecks.value_or(0) + 1;
    ctx.queues.put_text(QueueId::file_queue, to_json(r));
    ctx.sleep(kPauseAfterFailedCallMs);
    return false;
}

Expected<storage::FileDigest, storage::DigestError> read_digest(const PreparationTools& tools,
                                                                const std::string& file) {
    const auto path = platform::path_from_utf8(file);
    return tools.digest_file ? tools.digest_file(path) : storage::digest_file(path);
}

// The digest a record carries from an earlier pass whose check failed, while
// its file is still in the state then hashed. A record back from the upload
// (it has an md5) is hashed afresh: its bytes may differ under the same size
// and time.
std::optional<storage::FileDigest> kept_digest(const fileStructure& r) {
    if (!r.raw_md5 || r.md5) return std::nullopt;
    const auto identity = record_identity(r);
    if (!identity ||
        storage::stat_file(platform::path_from_utf8(*r.fileName)) != std::optional(identity->stamp))
        return std::nullopt;
    return storage::FileDigest{*r.raw_md5, *identity};
}

// Hashes the file; a file that changed while read is hashed again later. One
// that cannot be read at all is reported at once: trying it again and again
// would only end in the re-check limit, which says nothing of the reason.
std::optional<storage::FileDigest> digest(const WorkerContext& ctx, const PreparationTools& tools,
                                          fileStructure& r, const std::string& file) {
    auto d = read_digest(tools, file);
    if (d) return *d;
    if (d.error().kind == storage::DigestError::Kind::Changed)
        hash_again_later(ctx, r, d.error().message);
    else
        drop_unreadable(ctx, *r.fileName, d.error().message);
    return std::nullopt;
}

// A record rechecked too often is given up.
bool within_recheck_limit(const WorkerContext& ctx, const fileStructure& r) {
    if (r.rechecks.value_or(0) < commonVar::ERROR_TIMES) return true;
    ctx.post(messages::recheckLimitReached(ctx.pid, *r.fileName));
    ctx.queues.release();
    return false;
}

// The md5 and the identity the upload holds the file to, from one read, kept
// in the record so that a pass after a failed check reads the file again only
// when it changed.
std::optional<storage::FileDigest> hash(const WorkerContext& ctx, const PreparationTools& tools,
                                        fileStructure& r) {
    const std::string& name = *r.fileName;
    auto scanned = kept_digest(r);
    if (!scanned) {
        ctx.post(messages::hashing(ctx.pid, name));
        scanned = digest(ctx, tools, r, name);
    }
    if (!scanned) return std::nullopt;
    r.raw_md5 = scanned->md5;
    set_record_identity(r, scanned->identity);
    ctx.post(messages::md5Computed(ctx.pid, name, *r.raw_md5));
    return scanned;
}

// Asks the backend about the file's md5; true when it is to be uploaded, with
// the key and callback the backend issued.
bool check_md5(const WorkerContext& ctx, const PreparationTools& tools, fileStructure& r) {
    const std::string& name = *r.fileName;
    const int times = r.times.value_or(0);
    if (times >= commonVar::ERROR_TIMES) {
        ctx.post(messages::checkMd5LimitReached(ctx.pid, name));
        ctx.queues.release();
        return false;
    }
    ctx.post(messages::md5Checking(ctx.pid, name));
    auto check = tools.checkMD5(r);
    if (!check) {
        diag("mixOperation: " + check.error());
        r.times = times + 1;
        ctx.post(messages::checkMd5RequestFailed(ctx.pid, name));
        ctx.queues.put_text(QueueId::file_queue, to_json(r));
        ctx.sleep(kPauseAfterFailedCallMs);
        return false;
    }
    switch (check->status) {
    case -80:
        ctx.post(messages::alreadyUploaded(ctx.pid, name));
        ctx.queues.release();
        return false;
    case -10000:
    case -4:
        ctx.post(check->status == -4 ? messages::checkMd5CallError(ctx.pid, name)
                                     : messages::checkMd5Error(ctx.pid, name));
        r.times = times + 1;
        ctx.queues.put_text(QueueId::file_queue, to_json(r));
        return false;
    default:
        break;
    }
    r.times = 0;
    r.call_back = check->call_back;
    r.key = check->key;
    return true;
}

// A video: turned upright when the run corrects, then measured; the md5 and
// identity are those of the file uploaded.
bool prepare_video(const WorkerContext& ctx, const PreparationTools& tools, fileStructure& r,
                   const storage::FileDigest& scanned) {
    const std::string name = *r.fileName;
    if (tools.autoRotate) {
        if (!tools.autoRotate(r)) {
            ctx.queues.release();
            return false;
        }
    } else {
        r.orientation = -1;
        r.rotated_file_name = name;
    }
    const std::string& target = *r.rotated_file_name;
    const VideoFacts facts = tools.measure_video(target);
    r.video_width = facts.width;
    r.video_height = facts.height;
    r.duration = facts.duration;
    r.fps = facts.fps;
    if (target == name) {
        // The very bytes hashed above: hashing them again gives raw_md5.
        r.md5 = r.raw_md5;
        set_record_identity(r, scanned.identity);
        return true;
    }
    auto copy = read_digest(tools, target);
    if (!copy) return drop_unreadable(ctx, name, copy.error().message);
    r.md5 = copy->md5;
    set_record_identity(r, copy->identity);
    return true;
}

// Any other file is uploaded as it is, with nothing to measure.
bool prepare_other(const WorkerContext& ctx, fileStructure& r, const storage::FileDigest& scanned) {
    const std::string& name = *r.fileName;
    r.rotated_file_name = name;
    // The key was issued for the content checked: a file changed since must
    // be checked afresh. Bytes rewritten under the same size and time are
    // caught by the upload, which compares their CRC-64.
    if (auto same = storage::check_file_identity(platform::path_from_utf8(name), scanned.identity);
        !same)
        return hash_again_later(ctx, r, same.error() + " since its check");
    r.md5 = r.raw_md5;
    r.duration = 0.0;
    r.video_width = 0;
    r.video_height = 0;
    r.fps = 0;
    r.orientation = 0;
    return true;
}

// One pass of one record; true when it goes on to jobQueue.
bool prepare(const WorkerContext& ctx, const PreparationTools& tools, fileStructure& r) {
    if (!within_recheck_limit(ctx, r)) return false;
    if (superseded(r)) return end_superseded(ctx, r);
    const auto scanned = hash(ctx, tools, r);
    if (!scanned) return false;
    // Hashed after a change the watcher has yet to see settle: not the
    // content it queued.
    if (const auto queued = queued_stamp(r); queued && scanned->identity.stamp != *queued)
        return end_superseded(ctx, r);
    if (!check_md5(ctx, tools, r)) return false;
    if (is_video_extension(r.extension.value_or(""))) return prepare_video(ctx, tools, r, *scanned);
    return prepare_other(ctx, r, *scanned);
}

} // namespace

bool is_video_extension(const std::string& e) {
    return e == "mov" || e == "mp4" || e == "avi" || e == "mts";
}

void mixOperation(const WorkerContext& ctx, const PreparationTools& tools) {
    ctx.post(messages::preparationStarted(ctx.pid));
    for (;;) {
        // The take comes first: a record waiting costs one request, and only
        // a take that finds nothing asks whether the queue is empty.
        auto item = ctx.queues.take(QueueId::file_queue);
        if (!item) {
            const auto waiting = ctx.queues.size(QueueId::file_queue);
            if (!waiting) return; // the queue service is gone: the run is over
            if (*waiting == 0) break;
            ctx.idle();
            continue;
        }
        if (!item->value) {
            ctx.queues.release();
            continue;
        }
        auto record = file_structure_from_json(*item->value);
        if (!record || !record->fileName) {
            diag("mixOperation: dropped an unreadable job record");
            ctx.queues.release();
            continue;
        }
        if (prepare(ctx, tools, *record)) ctx.queues.put_text(QueueId::jobQueue, to_json(*record));
    }
    ctx.post(messages::preparationReleased(ctx.pid));
    ctx.post(messages::mixOperationQuit());
}

} // namespace quevra::pipeline
