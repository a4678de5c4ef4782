#pragma once
// The texts that workers post on the message queue, and how the window tells
// their kinds apart. Texts embed full paths, so kinds are recognised by the
// message's fixed frame (whole text, fixed prefix or fixed ending), never by a
// substring a path could contain.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quevra::messages {

// Scanner.
std::string scannerStarted(long pid);      // S1
std::string filesNotFound();               // S2
std::string fileLength(std::size_t count); // S3
std::string scannerReleased(long pid);     // S4

// Preparation worker.
std::string preparationStarted(long pid);                                                   // P1
std::string md5Computed(long pid, const std::string& fileName, const std::string& raw_md5); // P2
std::string md5Checking(long pid, const std::string& fileName);                             // P3
std::string alreadyUploaded(long pid, const std::string& fileName);                         // P4
std::string checkMd5Error(long pid, const std::string& fileName);                           // P5
std::string checkMd5CallError(long pid, const std::string& fileName);                       // P6
std::string checkMd5RequestFailed(long pid, const std::string& fileName);                   // P7
std::string checkMd5LimitReached(long pid, const std::string& fileName);                    // P8
std::string autoRotateStarted(long pid, const std::string& fileName);                       // P9
std::string autoRotateFailed(long pid, const std::string& fileName);                        // P10
std::string autoRotateDone(long pid, const std::string& fileName);                          // P11
std::string preparationReleased(long pid);                                                  // P12
std::string mixOperationQuit();                                                             // P13

// Upload worker.
std::string uploadStarted(long pid);                                     // U1
std::string credentialsRequested(long pid);                              // U2
std::string credentialsReceived(long pid);                               // U3
std::string credentialsFailed(long pid);                                 // U4
std::string transferStarted(long pid, const std::string& fileName);      // U5
std::string transferSucceeded(long pid, const std::string& fileName);    // U6
std::string transferFailed(long pid, const std::string& fileName);       // U7
std::string transferLimitReached(long pid, const std::string& fileName); // U8
std::string complete();                                                  // U9
std::string uploadReleased(long pid);                                    // U10

// Outcomes and events beyond the numbered messages. A reason in parentheses
// follows a fixed marker at the end, so the file name is what stands between
// the frame's prefix and the marker.
std::string folderUnreadable(long pid, const std::string& folder);                  // scanner
std::string workerLost(long pid, const std::string& role);                          // window
std::string fileUnreadable(long pid, const std::string& fileName);                  // preparation
std::string recheckLimitReached(long pid, const std::string& fileName);             // preparation
std::string autoRotateNoFrame(long pid, const std::string& fileName);               // preparation
std::string autoRotateGivenUp(long pid, const std::string& fileName, int attempts); // preparation
std::string credentialKeyProblem(long pid, const std::string& fileName);            // upload
std::string transferGivenUp(long pid, const std::string& fileName, const std::string& reason);
std::string storedNotConfirmed(long pid, const std::string& fileName, const std::string& reason);
std::string fileChanged(long pid, const std::string& fileName);
std::string storedObjectFound(long pid, const std::string& fileName);
std::string abortFailed(long pid, const std::string& fileName, const std::string& reason);
// A worker that could not start one of `role`, or cannot work itself; log lines.
std::string workerNotStarted(long pid, const std::string& role, const std::string& why);
std::string workerCannotWork(long pid, const std::string& role, const std::string& why);
// The window's own status when the run's scanner cannot be started.
std::string scannerNotStarted(const std::string& why);
// A span in whole seconds, rounded up ("1800秒"): the one way a reason a
// worker posts names a time.
std::string seconds(std::chrono::milliseconds span);

// Live events.
std::string fileQueued(long pid, const std::string& fileName); // scanner, watching
// A watched file changed after it was queued: its new content is queued as a
// file of its own (scanner), and a record still holding the old content ends
// without an outcome (preparation, upload).
std::string fileRequeued(long pid, const std::string& fileName);
std::string contentSuperseded(long pid, const std::string& fileName);
std::string transferStopped(long pid, const std::string& fileName); // upload, run stopping
std::string runStopping();                                          // window
std::string runStopped();                                           // window
// A pause ended the transfer between parts; the worker keeps the record and
// goes on with it from its checkpoint once the run resumes.
std::string transferPaused(long pid, const std::string& fileName); // upload
std::string runPaused();                                           // window
std::string runResumed();                                          // window

// Upload progress: "percent,<base name> (<n>%)".
std::string percent(const std::string& baseName, int percentage); // G1

enum class Kind {
    MixOperationQuit, // a preparation worker ended: release one preparation token
    RunEnd,           // "complete" or "fiie not found": end-of-run check
    Percent,          // progress of the current file
    FileDone,         // one file uploaded or already known
    FileCount,        // number of files of the run
    Log,              // everything else: log line only
    FileStep,         // a file's step for the list of files: not logged
};

struct Classified {
    Kind kind = Kind::Log;
    std::string status_text;     // Percent: the text after "percent,"
    std::int64_t file_count = 0; // FileCount
};

Classified classify(const std::string& msg);

// What a message says about one file's outcome, or about the run.
struct FileEvent {
    enum class Kind {
        Uploaded,           // uploaded and confirmed
        AlreadyKnown,       // the backend already holds the content
        StoredNotConfirmed, // stored, its confirmation never accepted
        Failed,             // given up
        Note,               // a remark on the file (an upload left unaborted)
        FolderUnreadable,   // the run's folder could not be listed (`file` is the folder)
        ScannerLost,        // the scanner died
        Queued,             // a file that landed in a watched folder joined the run
        Requeued,           // a watched file's new content joined the run
        Superseded,         // a record of content the file no longer has ended
        Stopped,            // its transfer was stopped, its checkpoint kept
    };
    Kind kind = Kind::Note;
    std::string file;
    std::string reason;
};

std::optional<FileEvent> fileEvent(const std::string& msg);

} // namespace quevra::messages

namespace quevra::messages {

// A file's step through the workers, for the window's list of files. Not
// logged: the log keeps its lines per file.
std::string hashing(long pid, const std::string& fileName);

struct FileStep {
    enum class Kind {
        Hashing,           // a preparation worker took the file
        Checking,          // its MD5 goes to the backend
        Correcting,        // orientation correction started
        Corrected,         // orientation correction done
        PreparationEnded,  // the worker (pid) ended; `file` is empty
        TransferStarted,   // an upload worker took the file
        TransferRetry,     // a transfer failed and is tried again
        TransferPaused,    // a pause ended the transfer between parts; it goes on later
        BackToPreparation, // the file changed: hashed and checked afresh
        Progress,          // `percent` of the file named by its base name
    };
    Kind kind = Kind::Hashing;
    long pid = 0;
    std::string file;
    int percent = 0;
};

std::optional<FileStep> fileStep(const std::string& msg);

} // namespace quevra::messages
