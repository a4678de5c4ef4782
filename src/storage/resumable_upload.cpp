#include "storage/resumable_upload.h"

#include "common/diagnostics.h"
#include "platform/paths.h"
#include "storage/crc64.h"
#include "storage/parts_in_flight.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace quevra::storage {

namespace fs = std::filesystem;

namespace {

using FileState = FileStamp;

// How often the file's size and time are compared while its parts go out.
constexpr std::chrono::milliseconds kLookInterval{250};

// Progress of one attempt, reported from any part thread. The callback runs
// outside the lock, on one thread at a time: the thread reporting delivers
// what others add meanwhile, so reports keep their order and never block a
// part on another's callback.
class Progress {
  public:
    Progress(const ProgressCallback& cb, std::uint64_t total) : cb_(cb), total_(total) {}
    void sent(std::uint64_t n) {
        std::unique_lock lock(mu_);
        done_ = std::min(total_, done_ + n);
        pending_ = true;
        if (!cb_ || reporting_) return;
        reporting_ = true;
        while (pending_) {
            pending_ = false;
            const std::uint64_t done = done_;
            lock.unlock();
            cb_(done, total_);
            lock.lock();
        }
        reporting_ = false;
    }
    // Bytes of a send that failed did not arrive: take them back silently.
    void retract(std::uint64_t n) {
        std::lock_guard lock(mu_);
        done_ -= std::min(done_, n);
    }

  private:
    const ProgressCallback& cb_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool pending_ = false;
    bool reporting_ = false;
    std::mutex mu_;
};

bool read_exact(std::ifstream& in, std::uint64_t offset, std::string& buf, std::size_t len) {
    buf.resize(len);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(buf.data(), static_cast<std::streamsize>(len));
    return in.gcount() == static_cast<std::streamsize>(len);
}

StoreResult<UploadResult> single_put(ObjectStore& store, const std::string& key,
                                     const fs::path& file, const FileState& state,
                                     const ResumableOptions& opt) {
    std::ifstream in(file, std::ios::binary);
    std::string body;
    if (!in || !read_exact(in, 0, body, state.size))
        return local_store_error(ErrorKind::FileUnreadable,
                                 "cannot read " + platform::utf8_of(file));
    const std::uint64_t crc = crc64(body);
    if (opt.expected && crc != opt.expected->crc64)
        return local_store_error(ErrorKind::FileChanged, "bytes of " + platform::utf8_of(file) +
                                                             " differ from those hashed");
    Progress progress(opt.progress, state.size);
    auto put = store.putObject(key, body, [&](std::uint64_t n) {
        if (opt.throttle) opt.throttle(n);
        progress.sent(n);
    });
    if (!put) return put.error();
    if (store.features().crc64 && (!put->crc64 || *put->crc64 != crc))
        return local_store_error(ErrorKind::CrcMismatch,
                                 "object CRC-64 differs from the file's: " + key);
    return UploadResult{state.size, crc, put->etag, false, 1, 0};
}

class MultipartUpload {
  public:
    MultipartUpload(ObjectStore& store, const std::string& key, const fs::path& file,
                    const FileState& state, const ResumableOptions& opt)
        : store_(store), features_(store.features()), key_(key), file_(file), state_(state),
          opt_(opt), partCount_(static_cast<int>((state.size + opt.partSize - 1) / opt.partSize)),
          progress_(opt.progress, state.size) {
        const StoreLocation where = store.location();
        cp_.identity = {where.endpoint, where.bucket, key,
                        platform::utf8_of(fs::absolute(file).lexically_normal())};
        cp_.fileSize = state.size;
        cp_.mtimeNs = state.mtimeNs;
        cp_.partSize = opt.partSize;
        cp_.fileCrc64 = opt.expected ? opt.expected->crc64 : 0;
    }

    StoreResult<UploadResult> run() {
        if (partCount_ > features_.maxParts)
            return local_store_error(ErrorKind::TooManyParts,
                                     "file needs more than " + std::to_string(features_.maxParts) +
                                         " parts: " + platform::utf8_of(file_));
        if (auto resumed = resume(); !resumed) return resumed.error();
        if (cp_.uploadId.empty()) {
            auto id = store_.initiateMultipartUpload(key_);
            if (!id) return id.error();
            cp_.uploadId = id.value();
            // The upload id first of all: without it a crash would leave the
            // parts stored at the service with no way to abort them. The
            // journal keeps it even if the checkpoint is later damaged.
            if (opt_.checkpoints) opt_.checkpoints->begun({cp_.identity, cp_.uploadId});
            save();
        }
        lastSave_ = std::chrono::steady_clock::now();
        const int resumedParts = static_cast<int>(cp_.parts.size());
        std::uint64_t already = 0;
        for (const auto& p : cp_.parts)
            already += p.size;
        if (already) progress_.sent(already);

        if (auto sent = sendMissing(); !sent) {
            // A part that could not be read, or read other bytes, may mean the
            // file is no longer the one hashed: then this upload is worthless.
            if (stat_file(file_) != std::optional<FileState>(state_))
                return abandon("file changed during the upload");
            save();
            return sent.error();
        }
        // No write here: a completed upload forgets its checkpoint, and one
        // whose completion fails writes it then.
        return complete(resumedParts);
    }

  private:
    std::uint64_t expectedSize(int number) const {
        const std::uint64_t offset = static_cast<std::uint64_t>(number - 1) * opt_.partSize;
        return std::min(opt_.partSize, state_.size - offset);
    }

    // Takes over a previous attempt's upload: only parts the service still
    // holds with the recorded ETag and size count as done. An unusable
    // checkpoint's upload is aborted, so its parts do not stay stored.
    StoreResult<void> resume() {
        if (!opt_.checkpoints) return {};
        auto loaded = opt_.checkpoints->load(
            cp_.identity, {state_.size, state_.mtimeNs, cp_.fileCrc64, opt_.partSize});
        if (loaded.orphanUploadId) abort(*loaded.orphanUploadId);
        auto& cp = loaded.usable;
        if (!cp) return {};
        auto listed = store_.listParts(key_, cp->uploadId);
        if (!listed) {
            if (listed.error().httpStatus != 404) return listed.error();
            diag("upload " + key_ + ": previous upload is gone at the service; starting over");
            opt_.checkpoints->remove(cp_.identity);
            opt_.checkpoints->ended(cp->uploadId);
            return {};
        }
        // Kept in this run's journal too, whichever run began it.
        opt_.checkpoints->begun({cp_.identity, cp->uploadId});
        std::map<int, const PartInfo*> remote;
        for (const auto& p : listed.value())
            remote[p.number] = &p;
        cp_.uploadId = cp->uploadId;
        for (const auto& p : cp->parts) {
            auto it = remote.find(p.number);
            if (p.number > partCount_ || p.size != expectedSize(p.number) || it == remote.end() ||
                it->second->etag != p.etag || it->second->size != p.size ||
                (it->second->crc64 && *it->second->crc64 != p.crc64))
                continue;
            cp_.parts.push_back(p);
        }
        return {};
    }

    StoreResult<void> sendMissing() {
        std::vector<int> missing;
        {
            std::vector<bool> done(static_cast<std::size_t>(partCount_) + 1, false);
            for (const auto& p : cp_.parts)
                done[static_cast<std::size_t>(p.number)] = true;
            for (int n = 1; n <= partCount_; ++n)
                if (!done[static_cast<std::size_t>(n)]) missing.push_back(n);
        }
        const unsigned most = static_cast<unsigned>(std::max<std::size_t>(missing.size(), 1));
        const unsigned floor =
            std::clamp<unsigned>(std::min(opt_.partsInFlight, kMaxPartsInFlight), 1, most);
        const unsigned ceiling =
            std::clamp<unsigned>(std::min(opt_.maxPartsInFlight, kMaxPartsInFlight), floor, most);
        {
            std::lock_guard lock(mu_);
            count_.emplace(floor, ceiling);
        }
        wanted_ = floor;
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> pool;
        // Part threads come and go with the count in flight: one ends when
        // the count falls below the threads running, which frees its buffer.
        std::unique_lock lock(poolMu_);
        for (;;) {
            const bool more = !failed_.load() && next.load() < missing.size();
            while (more && running_ < wanted_) {
                ++running_;
                pool.emplace_back([&] {
                    worker(missing, next);
                    leavePool();
                });
            }
            if (running_ == 0) break;
            poolChanged_.wait(lock);
        }
        lock.unlock();
        for (auto& th : pool)
            th.join();
        if (failure_) return *failure_;
        return {};
    }

    // The file must stay the one whose parts are sent. It is looked at before
    // each part and, while parts go out, at most every kLookInterval; the
    // first change ends the attempt at once, parts on their way included,
    // rather than after every part has been sent.
    bool fileChanged() {
        if (changed_.load()) return true;
        {
            std::lock_guard lock(lookMu_);
            const auto now = std::chrono::steady_clock::now();
            if (now < nextLook_) return false;
            nextLook_ = now + kLookInterval;
        }
        if (stat_file(file_) == std::optional<FileState>(state_)) return false;
        if (!changed_.exchange(true))
            fail(
                local_store_error(ErrorKind::FileChanged,
                                  platform::utf8_of(file_) + " changed while its parts were sent"));
        return true;
    }

    void worker(const std::vector<int>& missing, std::atomic<std::size_t>& next) {
        std::ifstream in(file_, std::ios::binary);
        std::string buf;
        for (;;) {
            if (failed_.load() || fileChanged() || surplus()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= missing.size()) return;
            const bool stopped = opt_.stopRequested && opt_.stopRequested();
            if (stopped || (opt_.paused && opt_.paused())) {
                fail(local_store_error(stopped ? ErrorKind::Stopped : ErrorKind::Paused,
                                       std::string(stopped ? "stopped" : "paused") + " with part " +
                                           std::to_string(missing[i]) + " of " +
                                           std::to_string(partCount_) + " next"));
                return;
            }
            const int number = missing[i];
            const std::uint64_t size = expectedSize(number);
            if (!in || !read_exact(in, static_cast<std::uint64_t>(number - 1) * opt_.partSize, buf,
                                   static_cast<std::size_t>(size))) {
                fail(local_store_error(ErrorKind::FileUnreadable,
                                       "cannot read part " + std::to_string(number) + " of " +
                                           platform::utf8_of(file_)));
                return;
            }
            const std::uint64_t crc = crc64(buf);
            auto sent = sendPart(number, buf, crc);
            if (!sent) {
                fail(sent.error());
                return;
            }
            record({number, size, sent->etag, crc});
        }
    }

    StoreResult<PutResult> sendPart(int number, const std::string& buf, std::uint64_t crc) {
        for (int attempt = 1;; ++attempt) {
            std::uint64_t counted = 0;
            auto r = store_.uploadPart(
                key_, cp_.uploadId, number, buf,
                [&](std::uint64_t n) {
                    if (opt_.throttle) opt_.throttle(n);
                    counted += n;
                    bytesOut_ += n;
                    progress_.sent(n);
                },
                [this] { return fileChanged(); });
            if (r && r->crc64 && *r->crc64 != crc)
                r = local_store_error(ErrorKind::CrcMismatch, "part " + std::to_string(number) +
                                                                  " stored with another CRC-64");
            if (r) return r;
            progress_.retract(counted);
            const bool again =
                (r.error().transient() || r.error().kind == ErrorKind::CrcMismatch) &&
                attempt < opt_.sendsPerPart && !failed_.load();
            diag("upload " + key_ + ": part " + std::to_string(number) +
                 " failed: " + r.error().describe() + (again ? "; sending again" : ""));
            if (!again) return r;
            std::this_thread::sleep_for(opt_.retryPause * attempt);
        }
    }

    // More threads run than the count in flight wants: this one leaves.
    bool surplus() {
        std::lock_guard lock(poolMu_);
        return running_ > wanted_;
    }

    void setWanted(unsigned n) {
        std::lock_guard lock(poolMu_);
        if (n == wanted_) return;
        wanted_ = n;
        poolChanged_.notify_all();
    }

    void leavePool() {
        std::lock_guard lock(poolMu_);
        --running_;
        poolChanged_.notify_all();
    }

    void record(CheckpointPart part) {
        std::optional<Checkpoint> due;
        std::uint64_t version = 0;
        {
            std::lock_guard lock(mu_);
            const unsigned wanted =
                count_->partDone(bytesOut_.load(), std::chrono::steady_clock::now());
            cp_.parts.push_back(std::move(part));
            ++partsSent_;
            setWanted(wanted);
            // Writing (and syncing) after every part would cost more than
            // sending the few parts a crash loses again.
            const auto now = std::chrono::steady_clock::now();
            if (!opt_.checkpoints || now - lastSave_ < opt_.checkpointInterval) return;
            lastSave_ = now;
            due = snapshotLocked();
            version = ++versions_;
        }
        // Written outside the lock, so the other parts go on meanwhile.
        write(std::move(*due), version);
    }

    void fail(StoreError e) {
        std::lock_guard lock(mu_);
        if (!failure_) failure_ = std::move(e);
        failed_ = true;
    }

    void save() {
        if (!opt_.checkpoints) return;
        Checkpoint cp;
        std::uint64_t version = 0;
        {
            std::lock_guard lock(mu_);
            cp = snapshotLocked();
            version = ++versions_;
            lastSave_ = std::chrono::steady_clock::now();
        }
        write(std::move(cp), version);
    }

    Checkpoint snapshotLocked() {
        std::sort(cp_.parts.begin(), cp_.parts.end(),
                  [](const auto& a, const auto& b) { return a.number < b.number; });
        return cp_;
    }

    // Two part threads may ask for a write at once: one writes, outside the
    // lock, the newest state asked for meanwhile; an older state is never
    // written over a newer one.
    void write(Checkpoint cp, std::uint64_t version) {
        std::unique_lock lock(writeMu_);
        if (version <= queuedVersion_) return;
        queued_ = std::move(cp);
        queuedVersion_ = version;
        if (writing_) return;
        writing_ = true;
        while (queued_) {
            const Checkpoint next = std::move(*queued_);
            queued_.reset();
            lock.unlock();
            if (auto saved = opt_.checkpoints->save(next); !saved)
                diag("upload " + key_ + ": " + saved.error());
            lock.lock();
        }
        writing_ = false;
    }

    void forget() {
        if (opt_.checkpoints) opt_.checkpoints->remove(cp_.identity);
    }

    void abort(const std::string& uploadId) {
        auto done = store_.abortMultipartUpload(key_, uploadId);
        if (done || done.error().httpStatus == 404) {
            if (opt_.checkpoints) opt_.checkpoints->ended(uploadId);
            return;
        }
        const std::string why =
            "cannot abort the unfinished upload of " + key_ + ": " + done.error().describe();
        diag("upload " + key_ + ": " + why);
        if (opt_.abortFailed) opt_.abortFailed(why);
    }

    // The file is not the one hashed any more: nothing of this upload may
    // become an object.
    StoreError abandon(const std::string& why) {
        abort(cp_.uploadId);
        forget();
        return local_store_error(ErrorKind::FileChanged, why + ": " + platform::utf8_of(file_));
    }

    StoreResult<UploadResult> complete(int resumedParts) {
        // Parts read from a file that changed meanwhile would make a mixed object.
        if (stat_file(file_) != std::optional<FileState>(state_))
            return abandon("file changed during the upload");
        std::sort(cp_.parts.begin(), cp_.parts.end(),
                  [](const auto& a, const auto& b) { return a.number < b.number; });
        std::vector<PartInfo> parts;
        std::uint64_t crc = 0;
        for (const auto& p : cp_.parts) {
            parts.push_back({p.number, p.size, p.etag, p.crc64});
            crc = crc64_combine(crc, p.crc64, p.size);
        }
        // The same size and time but other bytes (rewritten in place, its time
        // set back): only the CRC-64 tells, and before any object exists.
        if (opt_.expected && crc != opt_.expected->crc64)
            return abandon("bytes read differ from those hashed");
        auto done = store_.completeMultipartUpload(key_, cp_.uploadId, parts);
        if (!done) {
            const auto& e = done.error();
            if (e.httpStatus == 404 || e.code == "InvalidPart" || e.code == "InvalidPartOrder")
                forget();
            else
                save();
            return e;
        }
        // The upload id is spent either way; a retry must start over.
        forget();
        if (opt_.checkpoints) opt_.checkpoints->ended(cp_.uploadId);
        if (!features_.crc64)
            return UploadResult{state_.size, crc, done->etag, true, partsSent_, resumedParts};
        std::optional<std::uint64_t> remote = done->crc64;
        if (!remote) {
            auto head = store_.headObject(key_);
            if (!head) return head.error();
            remote = head->crc64;
        }
        if (!remote || *remote != crc)
            return local_store_error(ErrorKind::CrcMismatch,
                                     "object CRC-64 differs from the file's: " + key_);
        return UploadResult{state_.size, crc, done->etag, true, partsSent_, resumedParts};
    }

    ObjectStore& store_;
    const StoreFeatures features_;
    const std::string& key_;
    const fs::path& file_;
    FileState state_;
    const ResumableOptions& opt_;
    const int partCount_;
    Progress progress_;
    Checkpoint cp_;
    std::mutex mu_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> changed_{false};
    std::mutex lookMu_;
    std::chrono::steady_clock::time_point nextLook_{};
    std::optional<StoreError> failure_;
    std::optional<PartsInFlight> count_;     // under mu_
    std::atomic<std::uint64_t> bytesOut_{0}; // this attempt's, for count_
    std::mutex poolMu_;
    std::condition_variable poolChanged_;
    unsigned running_ = 0; // part threads, under poolMu_
    unsigned wanted_ = 0;  // the count in flight, under poolMu_
    int partsSent_ = 0;
    std::chrono::steady_clock::time_point lastSave_{};
    std::uint64_t versions_ = 0; // snapshots taken
    std::mutex writeMu_;
    std::optional<Checkpoint> queued_; // newest snapshot not written yet
    std::uint64_t queuedVersion_ = 0;  // newest snapshot asked to be written
    bool writing_ = false;
};

} // namespace

void abort_unresumable_uploads(ObjectStore& store, const CheckpointStore& checkpoints,
                               const std::function<void(const std::string&)>& abortFailed) {
    const StoreLocation where = store.location();
    std::vector<BegunUpload> kept;
    for (const BegunUpload& upload : checkpoints.claimEarlierUploads()) {
        // Another endpoint or bucket (the settings changed): not this store's.
        if (upload.identity.endpoint != where.endpoint || upload.identity.bucket != where.bucket ||
            checkpoints.resumable(upload)) {
            kept.push_back(upload);
            continue;
        }
        auto done = store.abortMultipartUpload(upload.identity.key, upload.uploadId);
        if (done || done.error().httpStatus == 404) {
            diag("upload " + upload.identity.key + ": aborted an upload an earlier run left");
            continue;
        }
        const std::string why = "cannot abort the unfinished upload of " + upload.identity.key +
                                ": " + done.error().describe();
        diag("upload " + upload.identity.key + ": " + why);
        if (abortFailed) abortFailed(why);
        kept.push_back(upload);
    }
    checkpoints.finishSweep(kept);
}

std::uint64_t part_size_for(std::uint64_t fileSize, std::uint64_t preferred,
                            std::uint64_t maxParts) {
    const std::uint64_t fitting = fileSize / maxParts + (fileSize % maxParts ? 1 : 0);
    return std::max(preferred, fitting);
}

StoreResult<UploadResult> resumable_upload(ObjectStore& store, const std::string& key,
                                           const fs::path& localFile,
                                           const ResumableOptions& options) {
    const auto state = stat_file(localFile);
    if (!state)
        return local_store_error(ErrorKind::FileUnreadable,
                                 "cannot read " + platform::utf8_of(localFile));
    if (options.expected && *state != options.expected->stamp)
        return local_store_error(ErrorKind::FileChanged,
                                 platform::utf8_of(localFile) + " is not the file that was hashed");
    if (options.partSize == 0)
        return local_store_error(ErrorKind::FileUnreadable, "part size of 0");
    if (options.paused && options.paused())
        return local_store_error(ErrorKind::Paused,
                                 "paused before " + platform::utf8_of(localFile));
    if (state->size < options.multipartThreshold)
        return single_put(store, key, localFile, *state, options);
    const StoreFeatures features = store.features();
    ResumableOptions sized = options;
    sized.partSize = part_size_for(state->size, std::max(options.partSize, features.minPartSize),
                                   static_cast<std::uint64_t>(std::max(features.maxParts, 1)));
    return MultipartUpload(store, key, localFile, *state, sized).run();
}

} // namespace quevra::storage
