#include "pipeline/mixOperation.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "utils/files.h"
#include "utils/md5.h"

namespace quevra::pipeline {

namespace {

constexpr long kPauseAfterFailedCallMs = 1000;

// A file gone or unreadable since the scan: reported, and its record dropped.
bool drop_unreadable(const WorkerContext& ctx, const std::string& name, const std::string& why) {
    diag("mixOperation: " + why);
    ctx.post("进程id " + std::to_string(ctx.pid) + " ,文件," + name + ",文件无法读取, 已跳过");
    ctx.queues.release();
    return false;
}


// One pass of one record; true when it goes on to jobQueue.
bool prepare(const WorkerContext& ctx, const PreparationTools& tools, fileStructure& r) {
    const std::string& name = *r.fileName;
    auto raw = md5_file(name);
    if (!raw) return drop_unreadable(ctx, name, raw.error());
    r.raw_md5 = *raw;
    ctx.post(messages::md5Computed(ctx.pid, name, *r.raw_md5));

    const int times = r.times.value_or(0);
    if (times < commonVar::ERROR_TIMES) {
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
    } else {
        ctx.post(messages::checkMd5LimitReached(ctx.pid, name));
        ctx.queues.release();
        return false;
    }

    if (is_video_extension(r.extension.value_or(""))) {
        if (tools.autoRotate) {
            if (!tools.autoRotate(r)) {
                ctx.queues.release();
                return false;
            }
        } else {
            r.orientation = -1;
            r.rotated_file_name = name;
            r.file_size = static_cast<std::int64_t>(quevra::file_size(name));
        }
        const std::string& target = *r.rotated_file_name;
        const auto [w, h] = tools.get_width_height(target);
        r.video_width = w;
        r.video_height = h;
        const auto [duration, fps] = tools.get_duration_fps(target);
        r.duration = duration;
        r.fps = fps;
        if (target == name) {
            // The very bytes hashed above: hashing them again gives raw_md5.
            r.md5 = r.raw_md5;
        } else {
            auto md5 = md5_file(target);
            if (!md5) return drop_unreadable(ctx, name, md5.error());
            r.md5 = *md5;
        }
    } else {
        r.rotated_file_name = name;
        r.file_size = static_cast<std::int64_t>(quevra::file_size(name));
        auto again = md5_file(name);
        if (!again) return drop_unreadable(ctx, name, again.error());
        r.raw_md5 = *again;
        r.md5 = r.raw_md5;
        r.duration = 0.0;
        r.video_width = 0;
        r.video_height = 0;
        r.fps = 0;
        r.orientation = 0;
    }
    return true;
}

} // namespace

bool is_video_extension(const std::string& e) {
    return e == "mov" || e == "mp4" || e == "avi" || e == "mts";
}

void mixOperation(const WorkerContext& ctx, const PreparationTools& tools) {
    ctx.post(messages::preparationStarted(ctx.pid));
    for (;;) {
        const auto waiting = ctx.queues.size(QueueId::file_queue);
        if (!waiting) return; // the queue service is gone: the run is over
        if (*waiting == 0) break;
        auto item = ctx.queues.take(QueueId::file_queue);
        if (!item) {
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
