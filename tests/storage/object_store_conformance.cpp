// The conformance suite of ObjectStore (object_store_conformance.h): what the
// resumable upload and the pipeline rely on, checked against a running
// service through the interface alone.

#include "object_store_conformance.h"

#include "storage/checkpoint_store.h"
#include "storage/crc64.h"
#include "storage/resumable_upload.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace quevra::storage::conformance {

// A fatal failure here keeps the test body from running, so service() is not dereferenced while
// service_ is null. TearDown still runs, and resetting an empty pointer does nothing.
void ObjectStoreConformance::SetUp() {
    auto started = GetParam().start();
    ASSERT_TRUE(started) << "the service of " << GetParam().name
                         << " did not start: " << started.error();
    service_ = std::move(*started);
}

namespace {

// The same size and seed give the same bytes again, so a test can compare what comes back without
// keeping a fixture file. Each generator value fills 8 bytes, and the last copy is cut to what
// remains: size 11 takes 8 bytes of the first value and 3 of the second.
std::string bytes_of(std::size_t size, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    return data;
}

// The upload acts on the kind and status of a refusal; a refusal is never
// worth sending again.
void expect_refused(const StoreError& e, long status, const std::string& code,
                    const std::string& what) {
    EXPECT_EQ(e.kind, ErrorKind::Refused) << what << ": " << e.describe();
    EXPECT_EQ(e.httpStatus, status) << what << ": " << e.describe();
    // An empty code means the caller does not care or cannot know it, as for a HEAD; only kind,
    // status and transience are then checked.
    if (!code.empty()) {
        EXPECT_EQ(e.code, code) << what << ": " << e.describe();
    }
    EXPECT_FALSE(e.transient()) << what;
}

template <class T> void expect_missing(const StoreResult<T>& r, const std::string& what) {
    // A fatal assertion returns from this helper alone, so the calling test goes on. The return
    // matters because failure() is read next and a success has none to give.
    ASSERT_FALSE(r) << what << ": answered as if it were there";
    expect_refused(r.failure(), 404, "", what);
}

// Matches by key only, so two unfinished uploads of one key look the same as one.
bool holds_upload_of(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The smallest parts the store takes: each but the last of minPartSize.
struct Parts {
    std::vector<std::string> bodies; // part n is bodies[n - 1]
    std::string whole() const {
        std::string out;
        for (const auto& b : bodies)
            out += b;
        return out;
    }
};

Parts three_parts(const StoreFeatures& f, unsigned seed) {
    // A store that declares a minimum of 0 still gets non-empty parts. With a minimum of 102400
    // the sizes are 102400, 102401 and 1000; differing sizes and seeds make swapped or mixed-up
    // parts show in the listing and in the joined bytes.
    const std::size_t least = static_cast<std::size_t>(std::max<std::uint64_t>(f.minPartSize, 1));
    return {{bytes_of(least, seed), bytes_of(least + 1, seed + 1), bytes_of(1000, seed + 2)}};
}

struct Begun {
    // Empty when the initiation failed. Callers assert on it before they use `sent`, which then
    // has no entries.
    std::string uploadId;
    std::vector<PartInfo> sent; // as uploadPart answered, ascending
};

// Initiates an upload of `key` and sends every part, in parallel and last
// part first, as the upload's part threads may.
Begun begin_with_parts(ObjectStore& store, const std::string& key, const Parts& parts) {
    // The function returns a value, so the fatal ASSERT macros cannot be used in it. Failures are
    // recorded with EXPECT, and the caller stops on the empty upload id.
    Begun out;
    auto id = store.initiateMultipartUpload(key);
    EXPECT_TRUE(id) << id.error().describe();
    if (!id) return out;
    out.uploadId = id.value();
    // Sized before any thread starts: each thread then writes its own element, with no lock and no
    // reallocation under the others.
    out.sent.resize(parts.bodies.size());
    {
        // The jthreads join when this inner block ends, so every answer is in `sent` before it is
        // returned and no thread outlives the references it captured.
        std::vector<std::jthread> threads;
        // The test comes before the decrement, so three parts give i = 2, 1, 0 and part numbers 3,
        // 2, 1. The lambda copies i because the loop goes on changing it.
        for (std::size_t i = parts.bodies.size(); i-- > 0;)
            threads.emplace_back([&, i] {
                const int number = static_cast<int>(i + 1);
                auto r = store.uploadPart(key, out.uploadId, number, parts.bodies[i]);
                EXPECT_TRUE(r) << "part " << number << ": " << r.error().describe();
                // A part that failed leaves its element default-made, with number 0; the EXPECT
                // above has already failed the test by then.
                if (r) out.sent[i] = {number, parts.bodies[i].size(), r->etag, r->crc64};
            });
    }
    return out;
}

// Runs the same put, head and get over bodies from nothing to 70000 bytes and over keys with a
// space, a plus sign, a slash and non-ASCII letters, which must survive the encoding of the
// request path.
TEST_P(ObjectStoreConformance, PutThenHeadGivesTheSizeAndETagAndGetTheBytes) {
    auto store = service().open();
    struct Case {
        const char* key;
        std::string body;
    } cases[] = {
        {"empty.bin", ""},
        {"one.bin", "x"},
        {"small file+1.bin", bytes_of(3000, 1)},
        {"目录/视频 文件+1.mp4", bytes_of(70000, 2)},
    };
    for (const auto& c : cases) {
        auto put = store->putObject(c.key, c.body);
        ASSERT_TRUE(put) << c.key << ": " << put.error().describe();
        EXPECT_FALSE(put->etag.empty()) << c.key;
        auto head = store->headObject(c.key);
        ASSERT_TRUE(head) << c.key << ": " << head.error().describe();
        EXPECT_EQ(head->size, c.body.size()) << c.key;
        EXPECT_EQ(head->etag, put->etag) << c.key;
        auto back = store->getObject(c.key);
        ASSERT_TRUE(back) << c.key << ": " << back.error().describe();
        // Compared inside EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print both
        // bodies into the log.
        EXPECT_TRUE(back.value() == c.body) << c.key << ": other bytes came back";
    }

    // A put replaces what the key held.
    const std::string other = bytes_of(5000, 3);
    // The old ETag has to be read before the second put, since afterwards the key answers only for
    // the new content.
    auto first = store->headObject("small file+1.bin");
    ASSERT_TRUE(first);
    ASSERT_TRUE(store->putObject("small file+1.bin", other));
    auto head = store->headObject("small file+1.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, other.size());
    EXPECT_NE(head->etag, first->etag) << "other content, same ETag";
    EXPECT_TRUE(store->getObject("small file+1.bin").value() == other);

    expect_missing(store->headObject("no-such-key"), "head of a key never stored");
}

TEST_P(ObjectStoreConformance, PartsAreListedBackWithTheirETagsAndSizes) {
    auto store = service().open();
    const Parts parts = three_parts(store->features(), 10);
    const Begun up = begin_with_parts(*store, "listed.bin", parts);
    ASSERT_FALSE(up.uploadId.empty());

    auto listed = store->listParts("listed.bin", up.uploadId);
    ASSERT_TRUE(listed) << listed.error().describe();
    ASSERT_EQ(listed->size(), 3u);
    // The parts were sent last first and in parallel, so the ascending order checked here must
    // come from the listing and not from the order of arrival.
    for (std::size_t i = 0; i < 3; ++i) {
        const PartInfo& p = listed.value()[i];
        EXPECT_EQ(p.number, static_cast<int>(i + 1)) << "ascending by number";
        EXPECT_EQ(p.size, parts.bodies[i].size()) << "part " << p.number;
        // A resumed upload keeps a part only when the listing repeats the
        // ETag its upload answered.
        EXPECT_EQ(p.etag, up.sent[i].etag) << "part " << p.number;
    }

    // A part sent again (a retry, a resumed upload) replaces the first.
    const std::string again = bytes_of(parts.bodies[1].size() + 7, 99);
    auto resent = store->uploadPart("listed.bin", up.uploadId, 2, again);
    ASSERT_TRUE(resent) << resent.error().describe();
    EXPECT_NE(resent->etag, up.sent[1].etag) << "other content, same ETag";
    listed = store->listParts("listed.bin", up.uploadId);
    ASSERT_TRUE(listed) << listed.error().describe();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ(listed.value()[1].etag, resent->etag);
    EXPECT_EQ(listed.value()[1].size, again.size());

    // A part whose sending is given up (the file changed) is not stored.
    auto cancelled =
        store->uploadPart("listed.bin", up.uploadId, 4, bytes_of(1000, 4), {}, [] { return true; });
    // The last argument asks for a stop from the first call on, so the upload has to fail. Number
    // 4 is new to this upload: had the part been stored, the next listing would hold four entries
    // instead of three.
    ASSERT_FALSE(cancelled);
    listed = store->listParts("listed.bin", up.uploadId);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u) << "the cancelled part is listed";

    ASSERT_TRUE(store->abortMultipartUpload("listed.bin", up.uploadId));
}

// Completes with what listParts returned, not with the answers kept from sending, because after a
// restart the listing is what a resumed upload has to go by.
TEST_P(ObjectStoreConformance, CompletingWithTheListedPartsGivesTheExactBytes) {
    auto store = service().open();
    const Parts parts = three_parts(store->features(), 20);
    const Begun up = begin_with_parts(*store, "whole.bin", parts);
    ASSERT_FALSE(up.uploadId.empty());
    // Parts alone must not make the key visible; the object appears only through the completion
    // below.
    EXPECT_FALSE(store->headObject("whole.bin")) << "an object before completion";

    auto listed = store->listParts("whole.bin", up.uploadId);
    ASSERT_TRUE(listed) << listed.error().describe();
    auto done = store->completeMultipartUpload("whole.bin", up.uploadId, listed.value());
    ASSERT_TRUE(done) << done.error().describe();

    const std::string whole = parts.whole();
    auto back = store->getObject("whole.bin");
    ASSERT_TRUE(back) << back.error().describe();
    // The three bodies differ, so joining them in order of arrival instead of part number would
    // give other bytes here.
    EXPECT_TRUE(back.value() == whole) << "the object is not the parts in order";
    auto head = store->headObject("whole.bin");
    ASSERT_TRUE(head) << head.error().describe();
    EXPECT_EQ(head->size, whole.size());
    EXPECT_EQ(head->etag, done->etag);

    // The upload id is spent: a resumed upload must start over.
    expect_missing(store->listParts("whole.bin", up.uploadId), "parts of a completed upload");
    // Asked of the service itself, so a listing that merely answers 404 while the upload is still
    // held does not pass.
    EXPECT_FALSE(holds_upload_of(service().unfinishedUploads(), "whole.bin"));
}

TEST_P(ObjectStoreConformance, CompletingWithAWrongOrMissingPartIsRefused) {
    auto store = service().open();
    const Parts parts = three_parts(store->features(), 30);
    const Begun up = begin_with_parts(*store, "refused.bin", parts);
    ASSERT_FALSE(up.uploadId.empty());
    const PartInfo one = up.sent[0], two = up.sent[1], three = up.sent[2];
    // Keeps number 2 and its size but carries the ETag of part 1, so the ETag alone is wrong.
    PartInfo otherEtag = two;
    otherEtag.etag = one.etag;
    // The ETag is real, but it belongs to part 3; no part 4 was sent in this upload.
    PartInfo neverSent = three;
    neverSent.number = 4;

    struct Case {
        const char* what;
        std::string uploadId;
        std::vector<PartInfo> parts;
        long status;
        const char* code; // the upload forgets its checkpoint on these
    } cases[] = {
        {"another part's ETag", up.uploadId, {one, otherEtag, three}, 400, "InvalidPart"},
        {"a part never sent", up.uploadId, {one, two, neverSent}, 400, "InvalidPart"},
        {"parts out of order", up.uploadId, {two, one, three}, 400, "InvalidPartOrder"},
        {"a part twice", up.uploadId, {one, one, three}, 400, "InvalidPartOrder"},
        {"an upload that does not exist", up.uploadId + "x", {one, two, three}, 404, ""},
    };
    // All cases share one upload, so they also check that a refused completion leaves it open: if
    // the first refusal ended it, the next case would get 404 where 400 is expected. The case with
    // the altered id comes last and expects 404 itself.
    for (const auto& c : cases) {
        auto r = store->completeMultipartUpload("refused.bin", c.uploadId, c.parts);
        ASSERT_FALSE(r) << c.what << ": completed";
        expect_refused(r.failure(), c.status, c.code, c.what);
        EXPECT_FALSE(store->headObject("refused.bin")) << c.what << ": an object was made";
    }
    ASSERT_TRUE(store->abortMultipartUpload("refused.bin", up.uploadId));
}

TEST_P(ObjectStoreConformance, AbortLeavesNoUploadBehind) {
    auto store = service().open();
    const Parts parts = three_parts(store->features(), 40);
    const Begun up = begin_with_parts(*store, "aborted.bin", parts);
    ASSERT_FALSE(up.uploadId.empty());
    // Shows that the service does report a begun upload; without this, its absence after the abort
    // would prove nothing.
    ASSERT_TRUE(holds_upload_of(service().unfinishedUploads(), "aborted.bin"))
        << "the service does not show the upload begun";

    auto aborted = store->abortMultipartUpload("aborted.bin", up.uploadId);
    ASSERT_TRUE(aborted) << aborted.error().describe();
    EXPECT_FALSE(holds_upload_of(service().unfinishedUploads(), "aborted.bin"));
    // Each operation that names the spent upload id must answer 404, a late part included, or a
    // part thread still running during an abort could leave data behind.
    expect_missing(store->listParts("aborted.bin", up.uploadId), "parts of an aborted upload");
    expect_missing(store->uploadPart("aborted.bin", up.uploadId, 1, parts.bodies[0]),
                   "a part for an aborted upload");
    expect_missing(store->completeMultipartUpload("aborted.bin", up.uploadId, up.sent),
                   "completing an aborted upload");
    expect_missing(store->headObject("aborted.bin"), "the object of an aborted upload");
    // The upload takes an abort answered 404 as done, so a second abort may
    // say either.
    auto again = store->abortMultipartUpload("aborted.bin", up.uploadId);
    if (!again) expect_refused(again.failure(), 404, "", "a second abort");
}

TEST_P(ObjectStoreConformance, Crc64IsAnsweredWhereTheStoreSaysSo) {
    auto store = service().open();
    // The skip returns from the test, so a store without CRC-64 is reported as skipped and not as
    // passed.
    if (!store->features().crc64) GTEST_SKIP() << "the store answers no CRC-64";

    // The catalogue's check value of CRC-64/XZ, apart from our own code.
    auto check = store->putObject("check.txt", "123456789");
    ASSERT_TRUE(check) << check.error().describe();
    // Both sides are optionals, so an answer without a CRC fails here just as a wrong one does.
    // The later comparisons with a plain number behave the same way.
    EXPECT_EQ(check->crc64, std::optional<std::uint64_t>(0x995DC9BBDF1939FAull));
    const std::string body = bytes_of(5000, 50);
    auto put = store->putObject("put.bin", body);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->crc64, crc64(body));
    auto head = store->headObject("put.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->crc64, crc64(body));

    const Parts parts = three_parts(store->features(), 51);
    const Begun up = begin_with_parts(*store, "parts.bin", parts);
    ASSERT_FALSE(up.uploadId.empty());
    auto listed = store->listParts("parts.bin", up.uploadId);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The value is checked both in the answer to the upload and in the listing, since a
        // resumed upload sees only the latter for parts sent earlier.
        EXPECT_EQ(up.sent[i].crc64, crc64(parts.bodies[i])) << "answer to part " << i + 1;
        EXPECT_EQ(listed.value()[i].crc64, crc64(parts.bodies[i])) << "listed part " << i + 1;
    }
    auto done = store->completeMultipartUpload("parts.bin", up.uploadId, listed.value());
    ASSERT_TRUE(done) << done.error().describe();
    // The completion may leave the whole object's CRC to a head.
    if (done->crc64) {
        EXPECT_EQ(done->crc64, crc64(parts.whole()));
    }
    head = store->headObject("parts.bin");
    ASSERT_TRUE(head);
    // Here the CRC is required: a head must give the value of the joined bytes, whether or not the
    // completion answered one.
    EXPECT_EQ(head->crc64, crc64(parts.whole()));
}

TEST_P(ObjectStoreConformance, BadCredentialsAreRefusedAndStoreNothing) {
    auto store = service().open();
    const Parts parts = three_parts(store->features(), 60);
    auto refusals = service().refused();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(refusals.empty()) << "a store must show how it refuses credentials";
    for (auto& r : refusals) {
        const std::string key = "refused-" + r.code + ".bin";
        // Begun with accepted credentials, so the refused stores are tried on an upload that
        // exists and a 404 for an unknown id cannot take the place of the expected 403.
        auto id = store->initiateMultipartUpload(key);
        ASSERT_TRUE(id) << id.error().describe();
        // Generic because each operation has its own result type. A fatal failure leaves only the
        // lambda, so the remaining operations are still tried.
        const auto refused = [&](const auto& result, const char* op, bool withCode = true) {
            ASSERT_FALSE(result) << r.what << ": " << op << " went through";
            expect_refused(result.failure(), 403, withCode ? r.code : "", r.what + ": " + op);
            const std::string text = result.failure().describe();
            EXPECT_EQ(text.find(r.secret), std::string::npos)
                << r.what << ": " << op << " tells the secret: " << text;
        };
        // The answer to a HEAD has no body to carry the code.
        refused(r.store->headObject(key), "head", false);
        refused(r.store->putObject(key, "x"), "put");
        refused(r.store->initiateMultipartUpload(key), "initiate");
        refused(r.store->uploadPart(key, id.value(), 1, parts.bodies[0]), "part");
        refused(r.store->listParts(key, id.value()), "list parts");
        // No such part was sent, and the answer must still be 403: the credentials have to be
        // judged before the part list, which would otherwise give a 400.
        refused(r.store->completeMultipartUpload(key, id.value(), {{1, 1, "\"x\"", {}}}),
                "complete");
        refused(r.store->abortMultipartUpload(key, id.value()), "abort");

        expect_missing(store->headObject(key), r.what + ": the refused put");
        // One listing checks two refusals: that it succeeds shows the upload outlived the refused
        // abort, and that it is empty shows the refused part was not kept.
        auto listed = store->listParts(key, id.value());
        ASSERT_TRUE(listed) << r.what << ": the refused abort ended the upload";
        EXPECT_TRUE(listed->empty()) << r.what << ": the refused part was stored";
        ASSERT_TRUE(store->abortMultipartUpload(key, id.value()));
    }
}

// The whole upload through the store: a single put, parts in flight, and a
// second attempt that goes on from the first one's checkpoint.
TEST_P(ObjectStoreConformance, TheResumableUploadStoresEveryFileExactly) {
    auto store = service().open();
    const test::TempFolder dir("quevra-conformance");
    // Declared outside the attempts and shared by them all, as the second attempt finds the first
    // one's progress only through this store.
    const CheckpointStore checkpoints(dir / "work");
    const auto write = [&](const std::string& name, const std::string& data) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to the upload.
        std::ofstream(dir / name, std::ios::binary) << data;
        return dir / name;
    };

    // The sizes cover an empty file, a small one, the largest that still goes as a single put, and
    // one that ends in a part of only 5 bytes.
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{3000}, kMultipartThreshold - 1, 3 * kPartSize + 5}) {
        const std::string data = bytes_of(static_cast<std::size_t>(size), 70);
        const std::string key = "file-" + std::to_string(size) + ".bin";
        ResumableOptions opt;
        opt.partsInFlight = 3;
        opt.checkpoints = &checkpoints;
        auto r = resumable_upload(*store, key, write(key, data), opt);
        ASSERT_TRUE(r) << size << ": " << r.error().describe();
        EXPECT_EQ(r->multipart, size >= kMultipartThreshold) << size;
        auto back = store->getObject(key);
        ASSERT_TRUE(back) << size << ": " << back.error().describe();
        EXPECT_TRUE(back.value() == data) << size << ": other bytes stored";
    }

    // Four full parts and one of 11 bytes make five, which the counts below must add up to: 2
    // resumed and 3 sent.
    const std::string data = bytes_of(static_cast<std::size_t>(4 * kPartSize + 11), 71);
    const auto file = write("resumed.bin", data);
    ResumableOptions opt;
    // One part at a time makes the stop fall at a known place; with more in flight, the number of
    // parts stored by then could vary.
    opt.partsInFlight = 1;
    opt.checkpoints = &checkpoints;
    std::atomic<int> asked{0};
    // The first two calls answer false and the third true. The counter is atomic because an upload
    // thread may be the one asking.
    opt.stopRequested = [&] { return ++asked > 2; }; // two parts, then a stop
    auto first = resumable_upload(*store, "resumed.bin", file, opt);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.failure().kind, ErrorKind::Stopped) << first.error().describe();
    // The counter is already past 2, so leaving the callback in place would stop the second
    // attempt at once.
    opt.stopRequested = nullptr;
    auto second = resumable_upload(*store, "resumed.bin", file, opt);
    ASSERT_TRUE(second) << second.error().describe();
    EXPECT_EQ(second->partsResumed, 2) << "the listing did not confirm the parts stored";
    EXPECT_EQ(second->partsSent, 3);
    auto back = store->getObject("resumed.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == data) << "the resumed upload stored other bytes";
    // The service lives for the whole test, so this also covers the uploads of the size loop
    // above.
    EXPECT_TRUE(service().unfinishedUploads().empty()) << "an upload was left behind";
}

} // namespace
} // namespace quevra::storage::conformance
