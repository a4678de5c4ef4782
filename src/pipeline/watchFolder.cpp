/*
 * Turns changes in the watched folders into job records on file_queue. Notifications, periodic
 * listings and a fresh look at the waiting files all feed the SettleTracker; files it reports as
 * settled become records, and preparation workers are started when records wait and none is
 * running. The order within a round matters: new stamps go in before settled files are taken out,
 * so a change since the last round restarts the wait instead of being queued. The loop goes on
 * until a stop is requested or the queue service is gone.
 */
#include "pipeline/watchFolder.h"

#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "pipeline/createFileList.h"
#include "pipeline/recordIdentity.h"
#include "pipeline/settleTracker.h"
#include "platform/folderEvents.h"
#include "platform/paths.h"
#include "storage/file_identity.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

namespace quevra::pipeline {

namespace fs = std::filesystem;
using Clock = SettleTracker::Clock;

namespace {

// The entry points into the run's pathList, so the run parameters must outlive the watch. Null
// events leave the folder to the rescans alone.
struct WatchedFolder {
    const pathStructure* entry = nullptr;
    int media_type = 0;
    std::unique_ptr<platform::FolderEvents> events;
};

class Watch {
  public:
    Watch(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
          WatchTiming timing)
        : ctx_(ctx), run_(run), launcher_(launcher), timing_(timing),
          settle_(std::chrono::seconds(run.watch_settle_seconds)), tracker_(settle_) {}

    void run() {
        for (const pathStructure& entry : run_.pathList) {
            const auto type = media_type_of(entry.video_type);
            if (!type) {
                diag("createFileList: unknown media type " + entry.video_type);
                continue;
            }
            // The vector is filled completely before firstScan(), because origin_ keeps pointers
            // to its elements and later growth would leave them dangling.
            folders_.push_back(
                {&entry, *type,
                 platform::FolderEvents::open(platform::path_from_utf8(entry.file_path))});
            if (!folders_.back().events)
                diag("createFileList: no change notification for " + entry.file_path +
                     "; rescanning only");
        }
        firstScan();
        ctx_.post(messages::fileLength(queued_));
        ensurePreparation();
        // Upload workers wait for records from the start: the run's watch
        // token keeps them from ending while the folder is watched.
        start_workers(ctx_, run_, launcher_, ROLE_UPLOAD, run_.up_loader,
                      QueueId::upLoadThreadQueue);

        auto nextRescan = Clock::now() + timing_.rescan;
        for (;;) {
            if (!ctx_.queues.size(QueueId::messageQueue)) return; // the service is gone
            if (ctx_.queues.stopRequested()) break;
            const bool overflowed = listen();
            if (overflowed || Clock::now() >= nextRescan) {
                rescan();
                // Counted from the end of the listing: one that takes 2 s with a 5 s interval is
                // followed by the next about 7 s after it began.
                nextRescan = Clock::now() + timing_.rescan;
            }
            lookAtWaiting();
            queueSettled();
            ensurePreparation();
        }
        // Reached only through a stop; when the queue service is gone, run() returns earlier
        // without this message.
        ctx_.post(messages::scannerReleased(ctx_.pid));
    }

  private:
    // Files already complete when the run starts go at once; those written
    // within the settle time wait like new ones.
    void firstScan() {
        // Taken from the file clock because it is compared with modification times, which the
        // tracker's steady clock cannot be.
        const auto now_file = fs::file_time_type::clock::now();
        const auto settle_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(settle_).count();
        const std::int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now_file.time_since_epoch())
                .count();
        for (const WatchedFolder& folder : folders_) {
            auto records = scan_folder(*folder.entry, run_);
            if (!records) {
                diag("createFileList: " + records.error());
                ctx_.post(messages::folderUnreadable(ctx_.pid, folder.entry->file_path));
                // The folder stays in folders_, so later rescans try it again.
                continue;
            }
            for (fileStructure r : *records) {
                const std::string file = *r.fileName;
                const auto stamp = storage::stat_file(platform::path_from_utf8(file));
                if (!stamp) continue;
                origin_[file] = &folder;
                // With 10 s to settle, a file written 12 s ago is old, while one written 4 s ago
                // waits a full 10 s from now. A modification time in the future gives a negative
                // age, so that file waits too.
                const bool old = now_ns - stamp->mtimeNs >= settle_ns;
                if (old && platform::open_for_writing(platform::path_from_utf8(file)) != true) {
                    tracker_.handedOut(file, *stamp);
                    set_queued_stamp(r, *stamp);
                    ctx_.queues.put_text(QueueId::file_queue, to_json(r));
                    ++queued_;
                } else {
                    tracker_.seen(file, *stamp, Clock::now());
                }
            }
        }
    }

    // Waits one tick for change notifications; true when some were lost.
    bool listen() {
        bool overflowed = false;
        bool waited = false;
        for (WatchedFolder& folder : folders_) {
            if (!folder.events) continue;
            // Only the first folder with notifications waits out the tick and the others are just
            // polled, so three quiet folders take about 250 ms a round, not 750.
            const auto wait = waited ? std::chrono::milliseconds(0) : timing_.tick;
            waited = true;
            bool lost = false;
            for (const auto& ev : folder.events->wait(wait, lost)) {
                // Must be spelled as media_file() spells the path, since look() uses that as the
                // tracker's key; with another spelling touched() would find nothing to restart.
                const std::string file = entry_path(folder, ev.name);
                if (!media_extension(ev.name)) continue;
                // New, or written again after it was queued.
                look(folder, ev.name);
                // A write restarts the wait; the stamps alone decide when it ends.
                tracker_.touched(file, Clock::now());
            }
            overflowed = overflowed || lost;
        }
        // With no notifier at all the tick is slept instead, or the main loop would spin.
        if (!waited) ctx_.sleep(timing_.tick.count());
        return overflowed;
    }

    // Every media file, queued ones included: a change the notifications
    // missed is seen here.
    void rescan() {
        for (WatchedFolder& folder : folders_) {
            std::error_code ec;
            fs::directory_iterator it(platform::path_from_utf8(folder.entry->file_path), ec);
            // An error on opening or stepping ends the listing of this folder only; the next
            // rescan starts it afresh.
            for (; !ec && it != fs::directory_iterator(); it.increment(ec))
                look(folder, platform::utf8_of(it->path().filename()));
        }
    }

    // The common way into the tracker for notifications and rescans. A file whose stamp cannot be
    // read is passed over here; if it was waiting, lookAtWaiting() drops it.
    void look(const WatchedFolder& folder, const std::string& name) {
        const auto media = media_file(folder.entry->file_path, name);
        if (!media) return;
        if (const auto stamp = storage::stat_file(platform::path_from_utf8(media->path))) {
            tracker_.seen(media->path, *stamp, Clock::now());
            origin_[media->path] = &folder;
        }
    }

    static std::string entry_path(const WatchedFolder& folder, const std::string& name) {
        return folder.entry->file_path + std::string(1, fs::path::preferred_separator) + name;
    }

    void lookAtWaiting() {
        // waiting() returns a copy of the names, so seen() and gone() may change the map during
        // the loop.
        for (const std::string& file : tracker_.waiting()) {
            if (const auto stamp = storage::stat_file(platform::path_from_utf8(file)))
                tracker_.seen(file, *stamp, Clock::now());
            else
                tracker_.gone(file);
        }
    }

    // settled() has already marked these files as handed out. One that cannot be queued yet must
    // therefore go back through stillWriting(), or it would be left out until its stamp changed.
    void queueSettled() {
        bool any = false;
        for (const std::string& file : tracker_.settled(Clock::now())) {
            if (platform::open_for_writing(platform::path_from_utf8(file)) == true) {
                tracker_.stillWriting(file, Clock::now());
                continue;
            }
            const auto at = origin_.find(file);
            if (at == origin_.end()) continue;
            const WatchedFolder* folder = at->second;
            const auto media =
                media_file(folder->entry->file_path,
                           platform::utf8_of(platform::path_from_utf8(file).filename()));
            if (!media) continue;
            // Read before forgetAgain() clears it, because the choice of message below still
            // depends on it.
            const bool again = tracker_.again(file);
            if (again && !earlierContentDone(file)) {
                tracker_.stillWriting(file, Clock::now());
                continue;
            }
            fileStructure r = make_record(*folder->entry, run_, folder->media_type, *media);
            // The stamp the file settled with, not a fresh one: if the file has changed since, the
            // next look finds a different stamp and makes it wait again as new content.
            if (const auto stamp = tracker_.handedOutAs(file)) set_queued_stamp(r, *stamp);
            ctx_.queues.put_text(QueueId::file_queue, to_json(r));
            ctx_.post(again ? messages::fileRequeued(ctx_.pid, file)
                            : messages::fileQueued(ctx_.pid, file));
            tracker_.forgetAgain(file);
            ++queued_;
            any = true;
        }
        if (any) ctx_.post(messages::fileLength(queued_));
    }

    // New content of a file is queued only once its earlier content has left
    // the run (ended, or superseded when its worker saw the change): two
    // records of one file at once could confirm one content twice, and the
    // report could not tell whose outcome came.
    bool earlierContentDone(const std::string& file) {
        // A count that cannot be had reads as not done, so the file waits another settle time
        // rather than risk a second record in the run.
        const auto inRun = ctx_.queues.recordsOf(file);
        return inRun && *inRun == 0;
    }

    // Preparation workers end when file_queue is empty; records that arrive
    // later need new ones. Only the run's watch token left on preQueue means
    // none is running.
    void ensurePreparation() {
        // A size that cannot be had reads as 0, so nothing is started once the queue service is
        // gone.
        const auto waiting = ctx_.queues.size(QueueId::file_queue).value_or(0);
        const auto tokens = ctx_.queues.size(QueueId::preQueue).value_or(0);
        if (waiting == 0 || tokens > 1 || ctx_.queues.stopRequested()) return;
        // One worker per waiting record, up to run_.create but at least one: 3 records with create
        // at 8 start 3 workers, 5 records with create at 0 start 1.
        const int count = static_cast<int>(
            std::min<std::size_t>(waiting, static_cast<std::size_t>(std::max(run_.create, 1))));
        start_workers(ctx_, run_, launcher_, ROLE_PREPARATION, count, QueueId::preQueue);
    }

    const WorkerContext& ctx_;
    const RunParams& run_;
    WorkerLauncher& launcher_;
    WatchTiming timing_;
    // Must stay declared before tracker_, which is built from it, since members are initialised in
    // declaration order.
    std::chrono::milliseconds settle_;
    SettleTracker tracker_;
    std::vector<WatchedFolder> folders_;
    std::map<std::string, const WatchedFolder*> origin_;
    // A running total that includes the first scan, so each fileLength message carries the whole
    // count and not just the latest additions.
    std::size_t queued_ = 0;
};

} // namespace

// Blocks the caller for the whole watch, which keeps the arguments alive for the references that
// Watch holds.
void watchFolder(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
                 WatchTiming timing) {
    Watch(ctx, run, launcher, timing).run();
}

} // namespace quevra::pipeline
