#include "pipeline/uploadFiles.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/workerMessages.h"

#include <filesystem>

namespace quevra::pipeline {

namespace {

constexpr long kPauseAfterFailedCredentialsMs = 2000;

bool anything_left(Queues& q) {
    // preQueue first: a preparation worker puts its last record on jobQueue
    // before its token can disappear, so once the token is seen gone, that
    // record is already visible in jobQueue.
    for (QueueId id : {QueueId::preQueue, QueueId::file_queue, QueueId::jobQueue}) {
        const auto n = q.size(id);
        if (!n) return false; // the queue service is gone
        if (*n > 0) return true;
    }
    return false;
}

std::optional<backend::StsCredentials> credentials(const WorkerContext& ctx, const UploadTools& tools) {
    for (;;) {
        ctx.post(messages::credentialsRequested(ctx.pid));
        auto creds = tools.getAliSTS();
        if (creds) {
            ctx.post(messages::credentialsReceived(ctx.pid));
            return *creds;
        }
        diag("uploadFiles: " + creds.error());
        ctx.post(messages::credentialsFailed(ctx.pid));
        ctx.sleep(kPauseAfterFailedCredentialsMs);
        if (!ctx.queues.size(QueueId::messageQueue)) return std::nullopt; // service gone
    }
}

void handle(const WorkerContext& ctx, const UploadTools& tools, fileStructure& r) {
    const std::string& name = *r.fileName;
    if (tools.credential_key_problem) {
        if (auto problem = tools.credential_key_problem()) {
            diag("uploadFiles: " + *problem);
            ctx.post("进程id " + std::to_string(ctx.pid) + ",文件," + name + ",无法获取授权(用户id与活动id过短), 放弃传输");
            ctx.queues.release();
            return;
        }
    }
    auto creds = credentials(ctx, tools);
    if (!creds) return;

    const int times = r.times.value_or(0);
    if (times >= commonVar::ERROR_TIMES) {
        ctx.post(messages::transferLimitReached(ctx.pid, name));
        ctx.queues.release();
        return;
    }
    ctx.post(messages::transferStarted(ctx.pid, name));
    if (auto failure = tools.aliUploadResume(*creds, r)) {
        diag("uploadFiles: " + name + ": " + *failure);
        r.times = times + 1;
        ctx.post(messages::transferFailed(ctx.pid, name));
        ctx.queues.put_text(QueueId::jobQueue, to_json(r));
        return;
    }
    ctx.post(messages::transferSucceeded(ctx.pid, name));
    ctx.queues.release();
    // Only a re-encoded copy in the working folder is removed, never the
    // user's own file. The upload is confirmed, so a failed removal is only
    // reported: uploading the same file again would gain nothing.
    if (r.rotated_file_name && *r.rotated_file_name != name) {
        std::error_code ec;
        std::filesystem::remove(*r.rotated_file_name, ec);
        if (ec) diag("uploadFiles: cannot delete " + *r.rotated_file_name + ": " + ec.message());
    }
}

} // namespace

void uploadFiles(const WorkerContext& ctx, const UploadTools& tools) {
    ctx.post(messages::uploadStarted(ctx.pid));
    while (anything_left(ctx.queues)) {
        auto item = ctx.queues.take(QueueId::jobQueue);
        if (!item) {
            ctx.idle();
            continue;
        }
        auto record = item->value ? file_structure_from_json(*item->value)
                                  : Expected<fileStructure>(make_error("empty item"));
        if (!record || !record->fileName) {
            diag("uploadFiles: dropped an unreadable job record");
            ctx.queues.release();
            continue;
        }
        handle(ctx, tools, *record);
    }
    ctx.queues.take(QueueId::upLoadThreadQueue);
    ctx.post(messages::complete());
    ctx.post(messages::uploadReleased(ctx.pid));
}

} // namespace quevra::pipeline
