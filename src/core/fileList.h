#pragma once
// One row per media file of a run and what is happening to it, fed by the
// worker messages while the run goes on and by the run's report at its end.
// Knows no widget: the window shows it in a virtual list, tests drive it with
// messages and a clock of their own.

#include "core/runReport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quevra {

enum class FileStage {
    Waiting,            // listed, not taken by a worker yet
    Hashing,            // its MD5 is being computed
    Checking,           // the backend is asked whether it holds the content
    Correcting,         // its orientation is being corrected
    WaitingUpload,      // prepared, waiting for an upload worker
    Uploading,          // being transferred
    Confirmed,          // uploaded and confirmed
    AlreadyKnown,       // the backend already held it
    StoredNotConfirmed, // stored, its confirmation never accepted
    Failed,             // given up
};

// Which rows the list of files shows.
enum class FileFilter {
    All,
    InFlight, // being prepared or transferred
    Unsafe,   // failed, or stored but not confirmed
};

// The list's columns, by which it can be ordered.
enum class FileColumn { Name, Stage, Progress, Speed, Reason };

struct FileRow {
    std::string file;       // full path, as the workers name it
    std::uint64_t size = 0; // bytes; 0 when it could not be read
    FileStage stage = FileStage::Waiting;
    int percent = 0;           // of the transfer
    double bytesPerSecond = 0; // recent transfer speed
    std::string reason;        // why it failed or was not confirmed
    bool inRun = true;         // part of the run under way (a retry takes some rows only)
};

class FileList {
  public:
    using Clock = std::chrono::steady_clock;
    // Gives the text of each word of a summary in the window's language.
    using Translate = std::function<std::string(const char* original)>;

    struct Listed {
        std::string file;
        std::uint64_t size = 0;
    };
    // The files with their sizes as they are now (0 when unreadable); a read
    // per file, so a large run does it off the window's thread.
    static std::vector<Listed> sized(const std::vector<std::string>& files);
    // A new run with these files, all waiting.
    void begin(const std::vector<Listed>& files);
    // A run of some of the files again: their rows wait afresh, the other
    // rows keep how they ended and take no part in the new run.
    void retry(const std::vector<Listed>& files);
    // Takes what a worker message says about a file; true when a row changed.
    bool observe(const std::string& msg, Clock::time_point now);
    // The run has ended: every row takes its outcome from the report.
    void finish(const RunReport& report);

    const std::vector<FileRow>& rows() const { return rows_; }
    // Counts of rows by how they ended so far: ended at all, ended safe
    // (uploaded or already held by the backend), ended unsafe.
    std::size_t finished() const;
    std::size_t safe() const;
    std::size_t failed() const;
    // The files that did not end safe (failed, or stored but not confirmed).
    std::vector<std::string> unsafeFiles() const;

    // The whole run: bytes sent of the bytes to send (files the backend
    // already held or that failed need none), files ended of the run's files,
    // the overall rate since the first transfer and the time left.
    struct Progress {
        std::uint64_t bytesDone = 0;
        std::uint64_t bytesToSend = 0;
        std::size_t filesDone = 0;
        std::size_t files = 0;
        double bytesPerSecond = 0;
        std::optional<std::chrono::seconds> left;
        // Per mille of the bytes, or of the files while no byte is to be sent.
        int perMille() const;
    };
    Progress progress(Clock::time_point now) const;
    // "3.2 MB / 45.6 MB, 文件 3/10, 1.20 MB/s, 预计剩余 2分10秒".
    static std::string progressText(const Progress& p, const Translate& tr = {});

    // Time left for the bytes still to upload at the run's overall rate so
    // far; nothing before the first few seconds of transfer.
    std::optional<std::chrono::seconds> eta(Clock::time_point now) const;
    // "完成 3/10, 失败 1, 预计剩余 2分10秒": 完成 counts the files that ended safe.
    std::string summary(Clock::time_point now, const Translate& tr = {}) const;

    // The rows `filter` keeps, ordered by `sortBy` (ties, and no column, in
    // the order of the rows).
    std::vector<std::size_t> shown(FileFilter filter, std::optional<FileColumn> sortBy,
                                   bool ascending) const;
    static bool kept(FileFilter filter, FileStage stage);

    // A watched run whose files are all done: "正在监控: /素材, 已上传 3".
    static std::string watchingText(const std::string& folder, std::size_t uploaded,
                                    const Translate& tr = {});

    static const char* stageText(FileStage stage);
    static std::string percentText(const FileRow& row);
    static std::string speedText(const FileRow& row);
    static std::string durationText(std::chrono::seconds left, const Translate& tr = {});

  private:
    FileRow* row(const std::string& file);
    // A file that joined a watched run after its start gets its row.
    FileRow& add(const std::string& file);
    // A preparation worker moved on: the file it held is ready for upload.
    void preparationMovedOn(long pid);
    void uploadProgress(const std::string& baseName, int percent, Clock::time_point now);

    std::vector<FileRow> rows_;
    std::map<std::string, std::size_t> index_;
    std::map<long, std::string> preparing_; // preparation worker -> its file
    std::map<std::size_t, std::pair<Clock::time_point, std::uint64_t>> lastProgress_;
    std::map<std::string, std::size_t> uploading_; // base name -> row being uploaded
    std::optional<Clock::time_point> uploadSince_;
};

} // namespace quevra
