/*
 * Turns the run's folder entries into JSON job records on file_queue, then starts the preparation
 * and upload workers. The records must be queued first, because a preparation worker that finds
 * file_queue empty ends. A watched run is handed whole to watchFolder and uses none of the steps
 * after that.
 */
#include "pipeline/createFileList.h"

#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "pipeline/watchFolder.h"

namespace quevra::pipeline {

void start_workers(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
                   const char* role, int count, QueueId tokens) {
    for (int i = 0; i < count; ++i) {
        // The token goes on the queue before the launch, so it is already there when the worker
        // starts. After a failed launch the loop goes on, so fewer than count workers may run.
        ctx.queues.put_text(tokens, kToken);
        auto pid = launcher.launch(role, run);
        if (!pid) {
            // No worker will ever return this token: take it back.
            ctx.queues.take(tokens);
            ctx.post(messages::workerNotStarted(ctx.pid, role, pid.error()));
        }
    }
}

fileStructure make_record(const pathStructure& entry, const RunParams& run, int media_type,
                          const MediaFile& file) {
    // Fields not set here stay absent, and that carries meaning: without raw_md5 the preparation
    // hashes the file, and without a queued stamp the record never counts as superseded.
    fileStructure r;
    r.fileName = file.path;
    r.uid = run.uid;
    r.tel = run.tel;
    r.activity_id = run.activity_id;
    r.video_width = 0;
    r.video_height = 0;
    r.duration = 0.0;
    r.point = entry.point;
    r.media_type = media_type;
    r.origin_filename = file.name;
    r.extension = file.extension;
    // Counts failed md5 checks; preparation gives the record up once it reaches
    // commonVar::ERROR_TIMES.
    r.times = 0;
    return r;
}

Expected<std::vector<fileStructure>> scan_folder(const pathStructure& entry, const RunParams& run) {
    const auto media_type = media_type_of(entry.video_type);
    if (!media_type) return make_error("unknown media type " + entry.video_type);
    auto listing = list_run_files(entry.file_path, run.files);
    if (!listing) return Error{listing.error()};
    std::vector<fileStructure> out;
    for (const MediaFile& file : listing->media)
        out.push_back(make_record(entry, run, *media_type, file));
    return out;
}

void createFileList(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher) {
    ctx.post(messages::scannerStarted(ctx.pid));
    if (run.watch) {
        watchFolder(ctx, run, launcher);
        return;
    }
    for (const pathStructure& entry : run.pathList) {
        auto records = scan_folder(entry, run);
        if (!records) {
            // Reported, and the run ends instead of waiting for nothing.
            diag("createFileList: " + records.error());
            ctx.post(messages::folderUnreadable(ctx.pid, entry.file_path));
            // One unreadable folder does not stop the others; if no entry yields a record, the
            // count below decides.
            continue;
        }
        for (const auto& r : *records)
            ctx.queues.put_text(QueueId::file_queue, to_json(r));
    }
    // Asks the queue rather than counting the records put above, so records already waiting count
    // too. A size that cannot be read counts as 0, and then no worker is started.
    const std::size_t count = ctx.queues.size(QueueId::file_queue).value_or(0);
    if (count == 0) {
        ctx.post(messages::filesNotFound());
        return;
    }
    ctx.post(messages::fileLength(count));
    start_workers(ctx, run, launcher, ROLE_PREPARATION, run.create, QueueId::preQueue);
    // Gives the preparation workers two seconds' head start, since they are the ones that pass
    // records on to jobQueue.
    ctx.sleep(2000);
    start_workers(ctx, run, launcher, ROLE_UPLOAD, run.up_loader, QueueId::upLoadThreadQueue);
    ctx.post(messages::scannerReleased(ctx.pid));
}

} // namespace quevra::pipeline
