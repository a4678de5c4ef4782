/*
 * Keeps one entry per file and updates it from worker messages, then renders the result as counts,
 * text or JSON. begin() clears everything and registers the listed files, observe() turns each
 * message into an event and applies it to the file's entry, and finish() settles the files that
 * are still pending. stopped() has to come before finish(), which otherwise marks those files as
 * failed. Entries are appended and never removed during a run, which keeps the positions in index_
 * valid.
 */
#include "core/runReport.h"

#include "core/workerMessages.h"
#include "utils/json.h"

namespace quevra {

const char* outcome_name(FileOutcome o) {
    switch (o) {
    case FileOutcome::Pending:
        return "not_done";
    case FileOutcome::Uploaded:
        return "uploaded";
    case FileOutcome::AlreadyKnown:
        return "already_known";
    case FileOutcome::StoredNotConfirmed:
        return "stored_not_confirmed";
    case FileOutcome::Failed:
        return "failed";
    }
    return "not_done";
}

namespace {

const char* outcome_text(FileOutcome o) {
    switch (o) {
    case FileOutcome::Pending:
        return "未完成";
    case FileOutcome::Uploaded:
        return "上传并确认";
    case FileOutcome::AlreadyKnown:
        return "后台已有";
    case FileOutcome::StoredNotConfirmed:
        return "已存储未确认";
    case FileOutcome::Failed:
        return "失败";
    }
    return "未完成";
}

// Content that is stored but not confirmed does not count as safe.
bool safe(FileOutcome o) {
    return o == FileOutcome::Uploaded || o == FileOutcome::AlreadyKnown;
}

} // namespace

// Starting from a fresh object also drops the previous run's error and its stop and scanner flags.
// A path listed twice gets a single entry.
void RunReport::begin(const std::vector<std::string>& mediaFiles,
                      const std::vector<std::string>& notMedia) {
    *this = RunReport();
    // A run of thousands of files is begun on the window's thread.
    files_.reserve(mediaFiles.size());
    index_.reserve(mediaFiles.size());
    for (const auto& f : mediaFiles)
        entry(f);
    not_media_ = notMedia;
}

// The first reason is kept; later ones are often only its consequences and are ignored.
void RunReport::runFailed(const std::string& why) {
    if (!run_error_) run_error_ = why;
}

// Finds the file's entry or appends a pending one, so a message about a file that begin() did not
// list adds it to the report. The position is recorded before the push, while size() is still the
// index of the new entry. The returned reference holds only until the next call, since appending
// may move the vector.
FileReport& RunReport::entry(const std::string& file) {
    if (const auto it = index_.find(file); it != index_.end()) return files_[it->second];
    index_.emplace(file, files_.size());
    files_.push_back({file, FileOutcome::Pending, {}, {}, {}});
    return files_.back();
}

const FileReport* RunReport::find(const std::string& file) const {
    const auto it = index_.find(file);
    return it == index_.end() ? nullptr : &files_[it->second];
}

void RunReport::observe(const std::string& msg) {
    const auto event = messages::fileEvent(msg);
    if (!event) return;
    using K = messages::FileEvent::Kind;
    switch (event->kind) {
    case K::FolderUnreadable:
        // For this event the file member holds the folder.
        runFailed("无法读取目录 " + event->file);
        return;
    case K::ScannerLost:
        scanner_lost_ = true;
        return;
    case K::Note:
        entry(event->file).notes.push_back(event->reason);
        return;
    case K::Queued:
        // The call alone matters: it registers a file not seen before and leaves a known one
        // unchanged.
        entry(event->file);
        return;
    case K::Superseded: {
        // The record of content the file no longer has ended; its new
        // content is queued once it settles.
        FileReport& f = entry(event->file);
        // The file's own outcome is left alone here; the Requeued event resets it.
        f.superseded.push_back({FileOutcome::Pending, event->reason});
        f.reason.clear();
        return;
    }
    case K::Requeued: {
        // The outcome so far was the old content's: the file's outcome is now
        // that of its new content.
        FileReport& f = entry(event->file);
        // A pending outcome is not recorded. Content that was superseded while pending already has
        // its line from that event, and a second one would list it twice. A file that was Uploaded
        // and then changed moves that outcome to the list and starts again as Pending.
        if (f.outcome != FileOutcome::Pending) f.superseded.push_back({f.outcome, f.reason});
        f.outcome = FileOutcome::Pending;
        f.reason.clear();
        return;
    }
    case K::Stopped:
        // The outcome stays Pending; in a stopped run finish() keeps this reason instead of its
        // general one.
        entry(event->file).reason = event->reason;
        return;
    case K::Uploaded:
    case K::AlreadyKnown:
    case K::StoredNotConfirmed:
    case K::Failed:
        break;
    }
    // Only the four kinds that carry an outcome get here, and the last branch below stands for
    // StoredNotConfirmed. A later outcome replaces an earlier one.
    FileReport& f = entry(event->file);
    f.outcome = event->kind == K::Uploaded       ? FileOutcome::Uploaded
                : event->kind == K::AlreadyKnown ? FileOutcome::AlreadyKnown
                : event->kind == K::Failed       ? FileOutcome::Failed
                                                 : FileOutcome::StoredNotConfirmed;
    // Clearing the reason on success keeps an earlier failure's text from staying with a file that
    // got through.
    f.reason = safe(f.outcome) ? std::string() : event->reason;
}

void RunReport::stopped() {
    stopped_ = true;
}

void RunReport::finish() {
    for (auto& f : files_) {
        if (f.outcome != FileOutcome::Pending) continue;
        // In a stopped run the file remains Pending, which is what counts() reports as not done.
        if (stopped_) {
            if (f.reason.empty()) f.reason = "运行已停止, 下次运行继续";
            continue;
        }
        f.outcome = FileOutcome::Failed;
        f.reason = scanner_lost_ ? "扫描进程异常退出, 文件未加入队列" : "没有结果";
    }
}

RunCounts RunReport::counts() const {
    RunCounts c;
    for (const auto& f : files_) {
        switch (f.outcome) {
        case FileOutcome::Uploaded:
            ++c.uploaded;
            break;
        case FileOutcome::AlreadyKnown:
            ++c.already_known;
            break;
        case FileOutcome::StoredNotConfirmed:
            ++c.stored_not_confirmed;
            break;
        case FileOutcome::Failed:
            ++c.failed;
            break;
        case FileOutcome::Pending:
            // Follows the rule of finish(), so the totals are the same before and after it. With 3
            // files uploaded and 2 pending, a stopped run gives not_done 2 and any other run gives
            // failed 2.
            ++(stopped_ ? c.not_done : c.failed);
            break;
        }
    }
    c.not_media = not_media_.size();
    return c;
}

// An empty run without an error is safe, and entries that are not media have no say. One pending
// file is enough for false, so a run stopped early is not safe.
bool RunReport::allSafe() const {
    if (run_error_) return false;
    for (const auto& f : files_)
        if (!safe(f.outcome)) return false;
    return true;
}

std::string RunReport::text() const {
    const RunCounts c = counts();
    std::string out = "传输报告\n";
    if (run_error_) out += "运行失败: " + *run_error_ + "\n";
    out += "上传并确认: " + std::to_string(c.uploaded) + "\n";
    out += "后台已有: " + std::to_string(c.already_known) + "\n";
    out += "已存储未确认: " + std::to_string(c.stored_not_confirmed) + "\n";
    out += "失败: " + std::to_string(c.failed) + "\n";
    if (stopped_) out += "运行已停止, 未完成: " + std::to_string(c.not_done) + "\n";
    out += "非媒体文件: " + std::to_string(c.not_media) + "\n";
    // Gathered separately so that the heading appears only when at least one file is listed under
    // it.
    std::string unsafe;
    for (const auto& f : files_) {
        if (safe(f.outcome)) continue;
        unsafe += "  " + f.file + " — " + outcome_text(f.outcome);
        if (!f.reason.empty()) unsafe += ": " + f.reason;
        unsafe += "\n";
    }
    if (!unsafe.empty()) out += "未成功的文件:\n" + unsafe;
    for (const auto& f : files_)
        for (const auto& n : f.notes)
            out += "注意: " + f.file + " — " + n + "\n";
    for (const auto& f : files_)
        for (const auto& s : f.superseded) {
            out += "已被新内容取代: " + f.file + " 的早先内容 — " + outcome_text(s.outcome);
            if (!s.reason.empty()) out += ": " + s.reason;
            out += "\n";
        }
    return out;
}

std::string RunReport::json() const {
    const RunCounts c = counts();
    JsonWriter w;
    w.start_object();
    w.key("ok").boolean(allSafe());
    // The key is written in every report, with null when the run had no error, so scripts need not
    // test for its presence.
    w.key("error");
    if (run_error_)
        w.string(*run_error_);
    else
        w.null();
    w.key("stopped").boolean(stopped_);
    w.key("counts").start_object();
    w.key("uploaded").uint64(c.uploaded);
    w.key("already_known").uint64(c.already_known);
    w.key("stored_not_confirmed").uint64(c.stored_not_confirmed);
    w.key("failed").uint64(c.failed);
    w.key("not_done").uint64(c.not_done);
    w.key("not_media").uint64(c.not_media);
    w.end_object();
    w.key("files").start_array();
    for (const auto& f : files_) {
        w.start_object();
        w.key("file").string(f.file);
        w.key("outcome").string(outcome_name(f.outcome));
        w.key("reason").string(f.reason);
        w.key("notes").start_array();
        for (const auto& n : f.notes)
            w.string(n);
        w.end_array();
        w.key("superseded").start_array();
        for (const auto& s : f.superseded) {
            w.start_object();
            w.key("outcome").string(outcome_name(s.outcome));
            w.key("reason").string(s.reason);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("not_media").start_array();
    for (const auto& name : not_media_)
        w.string(name);
    w.end_array();
    w.end_object();
    return w.text() + "\n";
}

} // namespace quevra
