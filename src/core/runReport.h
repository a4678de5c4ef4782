#pragma once
// The outcome of every file of a run, built from the worker messages alone,
// so the window, the headless run and scripts all see the same report: counts
// per outcome and, for each file that did not succeed, the reason.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quevra {

enum class FileOutcome {
    Pending,            // no outcome yet; after a stopped run: not done, left for the next run
    Uploaded,           // uploaded, and the backend accepted its confirmation
    AlreadyKnown,       // the backend already held the content
    StoredNotConfirmed, // stored, but its confirmation was never accepted
    Failed,             // given up, with a reason
};

// "not_done", "uploaded", "already_known", "stored_not_confirmed", "failed".
const char* outcome_name(FileOutcome outcome);

// What became of content a watched file no longer has.
struct SupersededVersion {
    FileOutcome outcome = FileOutcome::Pending; // Pending: ended before any outcome
    std::string reason;
};

struct FileReport {
    std::string file; // full path, as the workers name it
    // The outcome of the file's last content.
    FileOutcome outcome = FileOutcome::Pending;
    std::string reason;
    std::vector<std::string> notes; // e.g. an unfinished upload that could not be aborted
    // Earlier contents of a watched file that changed after it was queued,
    // oldest first; none of them is the file's outcome.
    std::vector<SupersededVersion> superseded;
};

struct RunCounts {
    std::size_t uploaded = 0;
    std::size_t already_known = 0;
    std::size_t stored_not_confirmed = 0;
    std::size_t failed = 0;
    std::size_t not_done = 0; // a stopped run's files without an outcome
    std::size_t not_media = 0;
};

class RunReport {
  public:
    // Starts a new run's report with the media files and the other entries
    // of its folder, as listed when the run starts.
    void begin(const std::vector<std::string>& mediaFiles,
               const std::vector<std::string>& notMedia);
    // A run that could not start, or whose folder could not be listed.
    void runFailed(const std::string& why);
    // Takes what a worker message says about a file or the run.
    void observe(const std::string& msg);
    // The run was stopped: files without an outcome are not done, and the
    // next run on the folder takes them up (resuming stored parts).
    void stopped();
    bool wasStopped() const { return stopped_; }
    // The run has ended: a file without an outcome failed, or, in a stopped
    // run, was not done.
    void finish();

    const std::vector<FileReport>& files() const { return files_; }
    const FileReport* find(const std::string& file) const;
    RunCounts counts() const;
    const std::optional<std::string>& runError() const { return run_error_; }
    // Every media file uploaded and confirmed or already known, and the run
    // itself did not fail.
    bool allSafe() const;

    // For people: counts, then every file that did not succeed with its reason.
    std::string text() const;
    // For scripts: {"ok", "error", "stopped", "counts", "files": [{file, outcome, reason, notes,
    // superseded: [{outcome, reason}]}], "not_media"}.
    std::string json() const;

  private:
    FileReport& entry(const std::string& file);

    std::vector<FileReport> files_;
    // Position of each file in files_: a run of thousands of files is looked
    // up once per message.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::string> not_media_;
    std::optional<std::string> run_error_;
    bool scanner_lost_ = false;
    bool stopped_ = false;
};

} // namespace quevra
