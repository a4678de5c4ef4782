/*
 * Keeps a table of media files and moves its rows from stage to stage as worker messages arrive.
 * begin or retry sets up the rows, observe parses a message and applies it to the row it concerns,
 * and finish overwrites what the messages said with the outcomes of the report. Counts, progress
 * and texts are worked out from the rows when asked for. The lookup maps refer to rows by position
 * or path, not by pointer, since rows_ may reallocate as it grows.
 */
#include "core/fileList.h"

#include "core/workerMessages.h"
#include "platform/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace quevra {

namespace {

// The stages from which a worker step no longer moves a row. The counts, the in-flight filter and
// observe rest on this test, so a new final stage has to be added here too.
bool ended(FileStage s) {
    return s == FileStage::Confirmed || s == FileStage::AlreadyKnown ||
           s == FileStage::StoredNotConfirmed || s == FileStage::Failed;
}

std::string baseName(const std::string& file) {
    return platform::utf8_of(platform::path_from_utf8(file).filename());
}

std::uint64_t sizeOf(const std::string& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::path_from_utf8(file), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Short enough that a stalled transfer shows a falling speed soon.
constexpr double kSpeedWeight = 0.5;
// Too early a rate swings too much to be worth showing.
constexpr auto kEtaAfter = std::chrono::seconds(3);

} // namespace

// Assigning a fresh object also clears the maps and the start of the first transfer, so nothing of
// an earlier run enters the new rates. The row's last member keeps its default, inRun true.
void FileList::begin(const std::vector<Listed>& files) {
    *this = FileList();
    rows_.reserve(files.size());
    for (const auto& f : files) {
        index_.emplace(f.file, rows_.size());
        rows_.push_back(FileRow{f.file, f.size, FileStage::Waiting, 0, 0, {}});
    }
}

// Unlike begin, this keeps rows_ and index_. All rows first leave the run, then the listed files
// rejoin it with their rows replaced whole, so old percentages and reasons go. Clearing
// uploadSince_ lets the new run's rate start from its own first transfer.
void FileList::retry(const std::vector<Listed>& files) {
    preparing_.clear();
    lastProgress_.clear();
    uploading_.clear();
    uploadSince_.reset();
    for (FileRow& r : rows_)
        r.inRun = false;
    for (const auto& f : files) {
        FileRow* r = row(f.file);
        if (!r) {
            index_.emplace(f.file, rows_.size());
            r = &rows_.emplace_back();
            r->file = f.file;
        }
        *r = FileRow{f.file, f.size, FileStage::Waiting, 0, 0, {}, true};
    }
}

std::vector<FileList::Listed> FileList::sized(const std::vector<std::string>& files) {
    std::vector<Listed> out;
    out.reserve(files.size());
    for (const auto& f : files)
        out.push_back({f, sizeOf(f)});
    return out;
}

// A known file keeps its stage and reason, but has its size read again and joins the run; an
// unknown one is appended as waiting. The returned reference holds until the next append to rows_.
FileRow& FileList::add(const std::string& file) {
    if (FileRow* r = row(file)) {
        r->size = sizeOf(file);
        r->inRun = true;
        return *r;
    }
    index_.emplace(file, rows_.size());
    return rows_.emplace_back(FileRow{file, sizeOf(file), FileStage::Waiting, 0, 0, {}, true});
}

FileRow* FileList::row(const std::string& file) {
    const auto it = index_.find(file);
    return it == index_.end() ? nullptr : &rows_[it->second];
}

// Called when a worker's preparation ends or it starts hashing a file. A row still checking or
// correcting becomes ready for upload; one that has ended meanwhile keeps its stage, and the
// worker's entry goes either way.
void FileList::preparationMovedOn(long pid) {
    const auto it = preparing_.find(pid);
    if (it == preparing_.end()) return;
    if (FileRow* r = row(it->second);
        r && (r->stage == FileStage::Checking || r->stage == FileStage::Correcting))
        r->stage = FileStage::WaitingUpload;
    preparing_.erase(it);
}

// File events, which carry outcomes and queueing, are tried first; a message that is none is read
// as a step of the work. Outcomes apply even to a row that has already ended, steps do not.
bool FileList::observe(const std::string& msg, Clock::time_point now) {
    if (auto event = messages::fileEvent(msg)) {
        using K = messages::FileEvent::Kind;
        if (event->kind == K::Queued) {
            // One size read per file as it lands; the folder is not listed again.
            add(event->file);
            return true;
        }
        FileRow* r = event->kind == K::Requeued ? &add(event->file) : row(event->file);
        if (!r || event->kind == K::Note) return false;
        switch (event->kind) {
        case K::Uploaded:
            r->stage = FileStage::Confirmed;
            r->percent = 100;
            break;
        case K::AlreadyKnown:
            r->stage = FileStage::AlreadyKnown;
            break;
        case K::StoredNotConfirmed:
            r->stage = FileStage::StoredNotConfirmed;
            break;
        case K::Failed:
            r->stage = FileStage::Failed;
            break;
        case K::Requeued:
            // New content of the file: its row starts over.
            r->stage = FileStage::Waiting;
            r->percent = 0;
            break;
        default:
            return false;
        }
        r->bytesPerSecond = 0;
        r->reason = event->reason;
        return true;
    }
    const auto step = messages::fileStep(msg);
    if (!step) return false;
    using K = messages::FileStep::Kind;
    if (step->kind == K::PreparationEnded) {
        preparationMovedOn(step->pid);
        return true;
    }
    if (step->kind == K::Progress) {
        uploadProgress(step->file, step->percent, now);
        return true;
    }
    FileRow* r = row(step->file);
    // A step that arrives late must not reopen a row that has its outcome.
    if (!r || ended(r->stage)) return false;
    switch (step->kind) {
    case K::Hashing:
        // Hashing a new file means the worker is done with its previous one. That one has to be
        // released before the next line overwrites the pid's entry, or its row would stay at
        // checking.
        preparationMovedOn(step->pid);
        preparing_[step->pid] = step->file;
        r->stage = FileStage::Hashing;
        break;
    case K::Checking:
        r->stage = FileStage::Checking;
        break;
    case K::Correcting:
        r->stage = FileStage::Correcting;
        break;
    case K::Corrected:
        r->stage = FileStage::WaitingUpload;
        break;
    case K::TransferStarted:
        // Set by the first transfer alone, so the overall rate covers the whole time since then,
        // gaps between transfers included.
        if (!uploadSince_) uploadSince_ = now;
        r->stage = FileStage::Uploading;
        r->percent = 0;
        r->bytesPerSecond = 0;
        lastProgress_[index_.at(step->file)] = {now, 0};
        uploading_[baseName(step->file)] = index_.at(step->file);
        break;
    case K::TransferPaused:
        // Still its transfer, at the same percentage, with nothing going out.
        r->bytesPerSecond = 0;
        break;
    case K::TransferRetry:
        r->stage = FileStage::WaitingUpload;
        r->percent = 0;
        r->bytesPerSecond = 0;
        break;
    case K::BackToPreparation:
        r->stage = FileStage::Waiting;
        r->percent = 0;
        r->bytesPerSecond = 0;
        break;
    default:
        return false;
    }
    return true;
}

// Turns a percentage into bytes and then into a smoothed speed. For a 100 MB file going from 10 to
// 20 percent in 2 s, the new sample is 10 MB / 2 s = 5 MB/s; with 9 MB/s shown before, the row
// gets 0.5 * 5 + 0.5 * 9 = 7 MB/s.
void FileList::uploadProgress(const std::string& name, int percent, Clock::time_point now) {
    // Progress names the file by its base name; the run's files share one
    // folder, so one file being uploaded has it.
    const auto it = uploading_.find(name);
    if (it == uploading_.end()) return;
    FileRow& r = rows_[it->second];
    // Entries stay in uploading_ after a transfer ends, so a late report is stopped here by the
    // stage.
    if (r.stage != FileStage::Uploading) return;
    r.percent = percent;
    const std::uint64_t bytes = r.size * static_cast<std::uint64_t>(percent) / 100;
    auto& [at, before] = lastProgress_[it->second];
    const double seconds = std::chrono::duration<double>(now - at).count();
    // No time has passed, or the count went back: the new percentage stands, but speed and
    // reference point stay as they were, which also avoids dividing by zero.
    if (seconds <= 0 || bytes < before) return;
    const double speed = static_cast<double>(bytes - before) / seconds;
    r.bytesPerSecond = r.bytesPerSecond == 0
                           ? speed
                           : kSpeedWeight * speed + (1 - kSpeedWeight) * r.bytesPerSecond;
    at = now;
    before = bytes;
}

// Rows outside the run keep their earlier outcome. A file of the run that the report does not
// mention ends as failed, as does one still pending, so no row of the run is left in an unfinished
// stage.
void FileList::finish(const RunReport& report) {
    for (FileRow& r : rows_) {
        if (!r.inRun) continue;
        const FileReport* f = report.find(r.file);
        const FileOutcome outcome = f ? f->outcome : FileOutcome::Failed;
        r.bytesPerSecond = 0;
        switch (outcome) {
        case FileOutcome::Uploaded:
            r.stage = FileStage::Confirmed;
            r.percent = 100;
            break;
        case FileOutcome::AlreadyKnown:
            r.stage = FileStage::AlreadyKnown;
            break;
        case FileOutcome::StoredNotConfirmed:
            r.stage = FileStage::StoredNotConfirmed;
            break;
        case FileOutcome::Pending:
        case FileOutcome::Failed:
            r.stage = FileStage::Failed;
            break;
        }
        r.reason = f ? f->reason : std::string("没有结果");
    }
    preparing_.clear();
    lastProgress_.clear();
    uploading_.clear();
}

std::size_t FileList::finished() const {
    std::size_t n = 0;
    for (const auto& r : rows_)
        n += ended(r.stage);
    return n;
}

std::size_t FileList::safe() const {
    std::size_t n = 0;
    for (const auto& r : rows_)
        n += r.stage == FileStage::Confirmed || r.stage == FileStage::AlreadyKnown;
    return n;
}

std::size_t FileList::failed() const {
    std::size_t n = 0;
    for (const auto& r : rows_)
        n += r.stage == FileStage::Failed || r.stage == FileStage::StoredNotConfirmed;
    return n;
}

std::vector<std::string> FileList::unsafeFiles() const {
    std::vector<std::string> out;
    for (const auto& r : rows_)
        if (r.stage == FileStage::Failed || r.stage == FileStage::StoredNotConfirmed)
            out.push_back(r.file);
    return out;
}

// Adds up the rows of the run alone. With a confirmed file of 40 MB, another of 60 MB at 50
// percent and an already known one of 10 MB, 70 of 100 MB and 2 of 3 files are done. If the first
// transfer began 10 s ago, the rate is 7 MB/s and the time left 30 / 7, rounded to 4 s.
FileList::Progress FileList::progress(Clock::time_point now) const {
    Progress p;
    for (const auto& r : rows_) {
        if (!r.inRun) continue;
        ++p.files;
        p.filesDone += ended(r.stage);
        // Files the backend already held or that failed need no transfer.
        if (r.stage == FileStage::AlreadyKnown || r.stage == FileStage::Failed) continue;
        p.bytesToSend += r.size;
        if (r.stage == FileStage::Confirmed || r.stage == FileStage::StoredNotConfirmed)
            p.bytesDone += r.size;
        else if (r.stage == FileStage::Uploading)
            p.bytesDone += r.size * static_cast<std::uint64_t>(r.percent) / 100;
    }
    if (uploadSince_) {
        const double elapsed = std::chrono::duration<double>(now - *uploadSince_).count();
        if (elapsed > 0) p.bytesPerSecond = static_cast<double>(p.bytesDone) / elapsed;
        if (now - *uploadSince_ >= kEtaAfter && p.bytesDone > 0 && p.bytesPerSecond > 0)
            p.left = std::chrono::seconds(
                std::llround(static_cast<double>(p.bytesToSend - p.bytesDone) / p.bytesPerSecond));
    }
    return p;
}

// 70 of 100 MB gives 700. With bytesToSend at 0, as when the backend held all the files, the share
// of files counts instead, and a run without files gives 0 rather than a division by zero.
int FileList::Progress::perMille() const {
    if (bytesToSend > 0) return static_cast<int>(bytesDone * 1000 / bytesToSend);
    return files > 0 ? static_cast<int>(filesDone * 1000 / files) : 0;
}

std::optional<std::chrono::seconds> FileList::eta(Clock::time_point now) const {
    return progress(now).left;
}

namespace {
// An empty Translate, the default argument, leaves the original text as it is. It is tested first
// because calling an empty std::function throws.
std::string word(const FileList::Translate& tr, const char* original) {
    return tr ? tr(original) : std::string(original);
}
} // namespace

// Counts all rows, those outside a retry too, whereas the time left comes from progress and so
// from the run alone.
std::string FileList::summary(Clock::time_point now, const Translate& tr) const {
    std::string out =
        word(tr, "完成 ") + std::to_string(safe()) + "/" + std::to_string(rows_.size());
    if (const std::size_t f = failed()) out += word(tr, ", 失败 ") + std::to_string(f);
    if (finished() < rows_.size())
        if (const auto left = eta(now)) out += word(tr, ", 预计剩余 ") + durationText(*left, tr);
    return out;
}

std::string FileList::progressText(const Progress& p, const Translate& tr) {
    const auto mb = [](double bytes) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
        return std::string(buf);
    };
    std::string out = mb(static_cast<double>(p.bytesDone)) + " / " +
                      mb(static_cast<double>(p.bytesToSend)) + word(tr, ", 文件 ") +
                      std::to_string(p.filesDone) + "/" + std::to_string(p.files);
    if (p.bytesPerSecond > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.2f MB/s", p.bytesPerSecond / 1e6);
        out += rate;
    }
    if (p.left && p.filesDone < p.files) out += word(tr, ", 预计剩余 ") + durationText(*p.left, tr);
    return out;
}

bool FileList::kept(FileFilter filter, FileStage stage) {
    switch (filter) {
    case FileFilter::All:
        return true;
    case FileFilter::InFlight:
        return stage != FileStage::Waiting && !ended(stage);
    case FileFilter::Unsafe:
        return stage == FileStage::Failed || stage == FileStage::StoredNotConfirmed;
    }
    return true;
}

std::vector<std::size_t> FileList::shown(FileFilter filter, std::optional<FileColumn> sortBy,
                                         bool ascending) const {
    std::vector<std::size_t> out;
    out.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (kept(filter, rows_[i].stage)) out.push_back(i);
    if (!sortBy) return out;
    // Names are compared often in a sort of thousands: each is taken once.
    std::vector<std::string> names;
    if (*sortBy == FileColumn::Name) {
        // Indexed by row position, as the comparison below expects, hence the full size; names of
        // rows the filter left out stay empty.
        names.resize(rows_.size());
        for (std::size_t i : out)
            names[i] = baseName(rows_[i].file);
    }
    const auto key = [this, &names, column = *sortBy](std::size_t a, std::size_t b) {
        const FileRow &x = rows_[a], &y = rows_[b];
        switch (column) {
        case FileColumn::Name:
            return names[a] < names[b];
        case FileColumn::Stage:
            return x.stage < y.stage;
        case FileColumn::Progress:
            return x.percent < y.percent;
        case FileColumn::Speed:
            return x.bytesPerSecond < y.bytesPerSecond;
        case FileColumn::Reason:
            return x.reason < y.reason;
        }
        return false;
    };
    // Descending order swaps the arguments instead of reversing the result. Rows 0 and 1 with
    // equal keys therefore stay 0, 1 in both directions, where a reversal would give 1, 0.
    if (ascending)
        std::stable_sort(out.begin(), out.end(), key);
    else
        std::stable_sort(out.begin(), out.end(),
                         [&key](std::size_t a, std::size_t b) { return key(b, a); });
    return out;
}

std::string FileList::watchingText(const std::string& folder, std::size_t uploaded,
                                   const Translate& tr) {
    return word(tr, "正在监控: ") + folder + word(tr, ", 已上传 ") + std::to_string(uploaded);
}

const char* FileList::stageText(FileStage stage) {
    switch (stage) {
    case FileStage::Waiting:
        return "等待";
    case FileStage::Hashing:
        return "计算md5";
    case FileStage::Checking:
        return "md5校验";
    case FileStage::Correcting:
        return "校正方向";
    case FileStage::WaitingUpload:
        return "等待上传";
    case FileStage::Uploading:
        return "上传中";
    case FileStage::Confirmed:
        return "上传并确认";
    case FileStage::AlreadyKnown:
        return "后台已有";
    case FileStage::StoredNotConfirmed:
        return "已存储未确认";
    case FileStage::Failed:
        return "失败";
    }
    return "";
}

std::string FileList::percentText(const FileRow& row) {
    if (row.stage != FileStage::Uploading && row.stage != FileStage::Confirmed) return {};
    return std::to_string(row.percent) + "%";
}

// A paused transfer stays in Uploading with speed 0 and so shows nothing. Units step by 1024:
// 1048576 bytes a second reads 1.00 MB/s and 524288 reads 512.0 kB/s.
std::string FileList::speedText(const FileRow& row) {
    if (row.stage != FileStage::Uploading || row.bytesPerSecond <= 0) return {};
    char buf[32];
    if (row.bytesPerSecond >= 1024.0 * 1024.0)
        std::snprintf(buf, sizeof buf, "%.2f MB/s", row.bytesPerSecond / (1024.0 * 1024.0));
    else
        std::snprintf(buf, sizeof buf, "%.1f kB/s", row.bytesPerSecond / 1024.0);
    return buf;
}

// The longer the span, the coarser the text: 45 gives 45秒, 130 gives 2分10秒, and 3725 gives 1小时2分,
// its 5 seconds dropped.
std::string FileList::durationText(std::chrono::seconds left, const Translate& tr) {
    const auto s = left.count();
    const std::string h = word(tr, "小时"), m = word(tr, "分"), sec = word(tr, "秒");
    if (s < 60) return std::to_string(s) + sec;
    if (s < 3600) return std::to_string(s / 60) + m + std::to_string(s % 60) + sec;
    std::string text = std::to_string(s / 3600) + h + std::to_string(s % 3600 / 60) + m;
    // A unit that sets its number apart ("2 h 1 min ") ends the text without its blank.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace quevra
