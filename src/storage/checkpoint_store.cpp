/*
 * Keeps two kinds of record under one root folder: a JSON checkpoint per upload identity, from
 * which an interrupted upload can go on, and an append-only journal of uploads begun and ended,
 * which shows what was left unfinished. A checkpoint that no longer fits the upload or its file is
 * deleted on load, and its upload id is handed back if it can still be read. Journal entries move
 * in stages: setAsideJournal gathers the unended ones, claimEarlierUploads takes them for this
 * process, and finishSweep returns those still wanted to the journal.
 */
#include "storage/checkpoint_store.h"

#include "base/text.h"
#include "common/diagnostics.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "storage/file_identity.h"
#include "utils/files.h"
#include "utils/json.h"
#include "utils/md5.h"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace quevra::storage {

namespace fs = std::filesystem;

namespace {

// checkpoint_from_json refuses any other number, so a change in the layout or meaning of the
// fields needs a new one here. checkpoint_upload_id does not look at it and can still recover the
// id from a file of another version.
constexpr int kFormatVersion = 2;
constexpr std::uintmax_t kMaxCheckpointBytes = 8 * 1024 * 1024;

// A negative number gives nullopt; a plain cast would turn -1 into a huge size.
std::optional<std::uint64_t> as_u64(const JsonValue* v) {
    if (!v || !v->is_number()) return std::nullopt;
    auto i = v->as_int64();
    if (!i || *i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
}

// CRCs use the full 64 bits, beyond int64: kept as decimal text. Digits only
// (no sign, no blanks), so a "-1" does not come back as 2^64 - 1.
std::optional<std::uint64_t> u64_text(const JsonValue* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return parse_u64(v->text());
}

// The whole file, or nothing when it is missing, unreadable or far larger
// than any checkpoint or journal of ours. Read with the platform's file, which
// on Windows lets a save replace the file meanwhile (a C++ stream there would
// hold the replacement off until it is closed).
std::optional<std::string> read_small(const fs::path& path) {
    auto text = read_regular_file(path, kMaxCheckpointBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Failures are logged and not returned, so a journal that cannot be written does not stop the
// upload it describes.
void append(const fs::path& dir, const fs::path& file, const std::string& line) {
    if (auto folder = ensure_private_folder(dir); !folder) {
        diag("upload journal: " + folder.error());
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << std::flush;
    if (!out) diag("upload journal: cannot append to " + platform::utf8_of(file));
}

} // namespace

// unended_uploads reads the journal line by line, so a record must stay on one line. It also uses
// this text to recognise duplicates, which works because equal fields come out in the same order.
std::string journal_line(const BegunUpload& upload) {
    JsonWriter w;
    w.start_object();
    w.key("begun").string(upload.uploadId);
    w.key("endpoint").string(upload.identity.endpoint);
    w.key("bucket").string(upload.identity.bucket);
    w.key("key").string(upload.identity.key);
    w.key("file").string(upload.identity.localFile);
    w.end_object();
    return w.text() + "\n";
}

std::string journal_end_line(const std::string& uploadId) {
    JsonWriter w;
    w.start_object();
    w.key("ended").string(uploadId);
    w.end_object();
    return w.text() + "\n";
}

// Ends are collected from the whole text before any upload is dropped, so the order of the lines
// does not matter. With begun A, begun B, begun A, ended B, the result is A, once.
std::vector<BegunUpload> unended_uploads(const std::string& journalText) {
    std::vector<BegunUpload> begun;
    std::set<std::string> seen; // an upload resumed again and again is listed once
    std::set<std::string> ended;
    std::istringstream in(journalText);
    for (std::string line; std::getline(in, line);) {
        auto j = parse_json(line);
        if (!j || !j->is_object()) continue; // a line cut short by a crash
        if (auto id = j->string_member("ended")) {
            ended.insert(*id);
            continue;
        }
        auto id = j->string_member("begun");
        auto endpoint = j->string_member("endpoint");
        auto bucket = j->string_member("bucket");
        auto key = j->string_member("key");
        auto file = j->string_member("file");
        if (!id || id->empty() || !endpoint || !bucket || !key || !file) continue;
        BegunUpload u{{*endpoint, *bucket, *key, *file}, *id};
        if (seen.insert(journal_line(u)).second) begun.push_back(std::move(u));
    }
    std::erase_if(begun, [&](const BegunUpload& u) { return ended.count(u.uploadId) > 0; });
    return begun;
}

// Has to write each field that checkpoint_from_json asks for: one left out makes the saved
// checkpoint unreadable.
std::string checkpoint_to_json(const Checkpoint& cp) {
    JsonWriter w;
    w.start_object();
    w.key("version").int64(kFormatVersion);
    w.key("endpoint").string(cp.identity.endpoint);
    w.key("bucket").string(cp.identity.bucket);
    w.key("key").string(cp.identity.key);
    w.key("file").string(cp.identity.localFile);
    w.key("upload_id").string(cp.uploadId);
    w.key("file_size").uint64(cp.fileSize);
    w.key("mtime_ns").int64(cp.mtimeNs);
    w.key("part_size").uint64(cp.partSize);
    w.key("file_crc64").string(std::to_string(cp.fileCrc64));
    w.key("parts").start_array();
    for (const auto& p : cp.parts) {
        w.start_object();
        w.key("number").int64(p.number);
        w.key("size").uint64(p.size);
        w.key("etag").string(p.etag);
        w.key("crc64").string(std::to_string(p.crc64));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.text() + "\n";
}

// All or nothing: a single missing or out-of-range value rejects the whole checkpoint, and the
// upload starts over rather than going on from doubtful parts.
std::optional<Checkpoint> checkpoint_from_json(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonValue& j = *parsed;
    const auto version = as_u64(j.find("version"));
    if (!version || *version != kFormatVersion) return std::nullopt;
    Checkpoint cp;
    auto endpoint = j.string_member("endpoint");
    auto bucket = j.string_member("bucket");
    auto key = j.string_member("key");
    auto file = j.string_member("file");
    auto uploadId = j.string_member("upload_id");
    auto size = as_u64(j.find("file_size"));
    auto partSize = as_u64(j.find("part_size"));
    auto fileCrc = u64_text(j.find("file_crc64"));
    // Kept as a signed number, unlike the sizes, so a negative time is accepted.
    const JsonValue* mtime = j.find("mtime_ns");
    const JsonValue* parts = j.find("parts");
    if (!endpoint || !bucket || !key || !file || !uploadId || uploadId->empty() || !size ||
        !partSize || *partSize == 0 || !fileCrc || !mtime || !mtime->as_int64() || !parts ||
        !parts->is_array())
        return std::nullopt;
    cp.fileCrc64 = *fileCrc;
    cp.identity = {*endpoint, *bucket, *key, *file};
    cp.uploadId = *uploadId;
    cp.fileSize = *size;
    cp.partSize = *partSize;
    cp.mtimeNs = *mtime->as_int64();
    // A part may be smaller than part_size, as the last one usually is, but not larger. Gaps in
    // the numbers are accepted: 1, 2, 5 passes, while 1, 2, 2 fails at the third.
    for (const JsonValue& p : parts->items()) {
        auto number = as_u64(p.find("number"));
        auto psize = as_u64(p.find("size"));
        auto etag = p.string_member("etag");
        auto crc = u64_text(p.find("crc64"));
        // Ascending without repeats, as saved: a part listed twice would be
        // completed twice and the object's CRC-64 computed from both.
        if (!number || *number < 1 || *number > 10000 || !psize || *psize > *partSize || !etag ||
            !crc ||
            (!cp.parts.empty() && *number <= static_cast<std::uint64_t>(cp.parts.back().number)))
            return std::nullopt;
        cp.parts.push_back({static_cast<int>(*number), *psize, *etag, *crc});
    }
    return cp;
}

// Looser than checkpoint_from_json on purpose of its result: version, sizes, parts and local file
// are not checked, so the id can be recovered from a checkpoint that is of no use for resuming.
std::optional<std::string> checkpoint_upload_id(const std::string& text,
                                                const CheckpointIdentity& id) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A missing member is an empty optional, which equals no string, so it is turned away here
    // too.
    if (parsed->string_member("endpoint") != id.endpoint ||
        parsed->string_member("bucket") != id.bucket || parsed->string_member("key") != id.key)
        return std::nullopt;
    auto uploadId = parsed->string_member("upload_id");
    if (!uploadId || uploadId->empty()) return std::nullopt;
    return uploadId;
}

CheckpointStore::CheckpointStore(const fs::path& root) : root_(root), dir_(root / "checkpoints") {}

fs::path CheckpointStore::fileFor(const CheckpointIdentity& id) const {
    // Fields joined with a separator that cannot occur in any of them.
    const std::string identity =
        id.endpoint + '\n' + id.bucket + '\n' + id.key + '\n' + id.localFile;
    // The hash gives a name of fixed length, whatever characters the key or path contains. Should
    // two identities ever share a hash, load notices, because it compares the full identity stored
    // inside.
    return dir_ / (md5_string(identity) + ".json");
}

// Has three outcomes: a checkpoint that fits, the upload id of one that was discarded, or neither.
// The caller passes the file's present size, time, CRC and part size, and each must equal the
// saved value, since parts cut from other content or at other offsets cannot be combined.
CheckpointLoad CheckpointStore::load(const CheckpointIdentity& id,
                                     const CheckpointFileState& file) const {
    const fs::path path = fileFor(id);
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    // Ten thousand parts take about a megabyte; anything far larger is not ours.
    std::string text = read_small(path).value_or(std::string());
    // An empty text, which is also what a failed read or an oversized file gives, leaves this
    // unset and counts as unreadable below.
    std::optional<Checkpoint> cp;
    if (!text.empty()) cp = checkpoint_from_json(text);
    const char* why = nullptr;
    if (!cp)
        why = "unreadable";
    else if (cp->identity != id)
        why = "of another upload";
    else if (cp->fileSize != file.size || cp->mtimeNs != file.mtimeNs ||
             cp->fileCrc64 != file.crc64)
        why = "stale (the file changed)";
    else if (cp->partSize != file.partSize)
        why = "made with another part size";
    if (!why) return {cp, std::nullopt};
    diag("checkpoint " + platform::utf8_of(path.filename()) + " is " + why + "; starting over");
    fs::remove(path, ec);
    // Works from the text already in memory, as the file has just been removed.
    return {std::nullopt, checkpoint_upload_id(text, id)};
}

// Unlike the journal's appends, a failure here goes back to the caller.
Expected<void> CheckpointStore::save(const Checkpoint& cp) const {
    // Checkpoints name the user's files and upload ids: owner only.
    if (auto folder = ensure_private_folder(dir_); !folder)
        return make_error("checkpoint folder: " + folder.error());
    return platform::write_private_file(fileFor(cp.identity), checkpoint_to_json(cp));
}

void CheckpointStore::remove(const CheckpointIdentity& id) const {
    std::error_code ec;
    fs::remove(fileFor(id), ec);
}

fs::path CheckpointStore::journalFile() const {
    return root_ / "uploads.journal";
}

fs::path CheckpointStore::earlierFile() const {
    return root_ / "uploads.earlier.journal";
}

// The process id keeps the claims of sweepers running side by side apart. setAsideJournal finds
// abandoned claims by the "uploads.sweep-" prefix, so the two must change together.
fs::path CheckpointStore::claimedFile() const {
    return root_ / ("uploads.sweep-" + std::to_string(platform::process_id()) + ".journal");
}

void CheckpointStore::begun(const BegunUpload& upload) const {
    append(root_, journalFile(), journal_line(upload));
}

void CheckpointStore::ended(const std::string& uploadId) const {
    append(root_, journalFile(), journal_end_line(uploadId));
}

// Takes in whatever the journal holds at the time of the call, including uploads this run has
// already begun, so it belongs before the first begun().
void CheckpointStore::setAsideJournal() const {
    // What was set aside and never swept, the journals of sweepers that
    // died, and the last run's journal: their unended uploads in one file.
    std::vector<fs::path> sources = {earlierFile(), journalFile()};
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::utf8_of(it->path().filename());
        if (name.rfind("uploads.sweep-", 0) == 0) sources.push_back(it->path());
    }
    // The line break added after each source keeps a last line that was cut short from swallowing
    // the first record of the next file. The blank lines this leaves do not parse and are skipped.
    std::string text;
    for (const auto& source : sources)
        if (auto part = read_small(source)) text += *part + "\n";
    std::string kept;
    for (const auto& upload : unended_uploads(text))
        kept += journal_line(upload);
    // The merged file is written before its sources are removed. If the process dies in between,
    // the same uploads stand in two files, and the next merge lists them once.
    if (!kept.empty()) {
        if (auto written = platform::write_private_file(earlierFile(), kept); !written) {
            diag("upload journal: " + written.error());
            return; // nothing is removed that is not kept elsewhere
        }
    } else {
        fs::remove(earlierFile(), ec);
    }
    // Starts at 1 because entry 0 is the earlier file itself, which now holds the merged records
    // or is already gone.
    for (std::size_t i = 1; i < sources.size(); ++i)
        fs::remove(sources[i], ec);
}

// The claimed file stays on disk until finishSweep, so if this process dies during the sweep, a
// later setAsideJournal picks its uploads up again.
std::vector<BegunUpload> CheckpointStore::claimEarlierUploads() const {
    std::error_code ec;
    fs::rename(earlierFile(), claimedFile(), ec);
    if (ec) return {}; // none set aside, or another sweeper has them
    return unended_uploads(read_small(claimedFile()).value_or(std::string()));
}

// The uploads to keep go back into the journal before the claim is deleted; the other way round, a
// crash between the two steps would lose them.
void CheckpointStore::finishSweep(const std::vector<BegunUpload>& kept) const {
    for (const auto& upload : kept)
        begun(upload);
    std::error_code ec;
    fs::remove(claimedFile(), ec);
}

// Tells whether a journal entry can still be continued from its checkpoint. Size and modification
// time stand in for the content here: the CRC is not compared, which spares reading the whole
// file.
bool CheckpointStore::resumable(const BegunUpload& upload) const {
    const auto text = read_small(fileFor(upload.identity));
    const auto cp = text ? checkpoint_from_json(*text) : std::nullopt;
    // The checkpoint's file name depends on the identity alone, so a newer upload of the same file
    // to the same key replaces it. The older entry then finds another upload id and is not
    // resumable.
    if (!cp || cp->identity != upload.identity || cp->uploadId != upload.uploadId) return false;
    const auto now = stat_file(platform::path_from_utf8(upload.identity.localFile));
    return now && now->size == cp->fileSize && now->mtimeNs == cp->mtimeNs;
}

} // namespace quevra::storage
