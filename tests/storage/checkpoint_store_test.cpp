/*
 * Exercises the store that lets an interrupted upload resume, against real files in a temporary
 * folder. A sample checkpoint is saved, then its file, the state of the uploaded file or the
 * journal is altered, and the store is asked what can still be used. A checkpoint that no longer
 * fits must be deleted and, where its upload id can be read, that id handed back so the upload can
 * be aborted. The journal separately lists uploads that were begun and not ended, and must be set
 * aside before earlier ones can be claimed.
 */
#include "platform/paths.h"
#include "platform/platform.h"
#include "storage/checkpoint_store.h"
#include "support/temp_folder.h"
#include "utils/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quevra::storage {
namespace {

namespace fs = std::filesystem;

class CheckpointStoreTest : public ::testing::Test {
  protected:
    // Builds the same identity and file state for any number of parts, so two samples share one
    // checkpoint file. The part count need not fit the file size: 5 * 1048576 + 17 bytes would
    // take six parts, while one test asks for 400 just to get a long text.
    Checkpoint sample(int parts) const {
        Checkpoint cp;
        cp.identity = {"https://bkt.oss-cn-beijing.aliyuncs.com", "bkt", "视频/a b+c.mp4",
                       "/home/u/zeb/clip.mp4"};
        cp.uploadId = "0004B9894A22E5B1888A1E29F823ABCD";
        cp.fileSize = 5 * 1048576 + 17;
        cp.mtimeNs = 1700000000123456789;
        cp.partSize = 1048576;
        // This CRC and those of the parts have the top bit set, so a round trip through a signed
        // 64-bit number or a double would not keep them.
        cp.fileCrc64 = 0xE9C6D914C4B8D9CAULL;
        for (int n = 1; n <= parts; ++n)
            cp.parts.push_back({n, 1048576,
                                "\"5B3C1A2E053D763E1B002CC607C5A0F" + std::to_string(n) + "\"",
                                0xF000000000000000ULL + static_cast<std::uint64_t>(n)});
        return cp;
    }

    // Read as the store reads its files: on Windows a C++ stream would hold
    // off every replacement for as long as it is open.
    static std::string read(const fs::path& p) {
        auto text = read_regular_file(p, 8 * 1024 * 1024);
        return text ? *text : std::string();
    }

    // The file state under which this checkpoint still fits. Tests pass it when something other
    // than the file should decide the result.
    static CheckpointFileState state(const Checkpoint& cp) {
        return {cp.fileSize, cp.mtimeNs, cp.fileCrc64, cp.partSize};
    }

    // Must stay above root_: members are initialised in the order they are declared, and root_
    // takes its path from this one.
    const test::TempFolder folder_{"quevra-cp"};
    const fs::path root_ = folder_.path();
};

TEST_F(CheckpointStoreTest, RoundTripKeepsEveryFieldIncludingFull64BitCrcs) {
    CheckpointStore store(root_);
    const Checkpoint cp = sample(3);
    ASSERT_TRUE(store.save(cp));
    EXPECT_EQ(store.fileFor(cp.identity).parent_path(), root_ / "checkpoints");
    auto back = store.load(cp.identity, state(cp)).usable;
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, cp);
    EXPECT_FALSE(quevra::platform::is_shared_with_others(root_ / "checkpoints"));
#ifndef _WIN32
    struct stat folder {};
    ASSERT_EQ(::stat((root_ / "checkpoints").c_str(), &folder), 0);
    // The mask leaves only the permission bits, so the file type bits in st_mode do not disturb
    // the comparison.
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the folder is the owner's alone";
#endif
}

TEST_F(CheckpointStoreTest, EachUploadHasItsOwnFile) {
    CheckpointStore store(root_);
    const Checkpoint cp = sample(0);
    auto other = cp.identity;
    // The set starts with the unchanged identity. other is reset to it before each change, so each
    // name differs from it by one field, and 1 + 4 different names make the 5 expected.
    std::set<fs::path> names{store.fileFor(cp.identity)};
    other.key += "x";
    names.insert(store.fileFor(other));
    other = cp.identity;
    other.localFile += "x";
    names.insert(store.fileFor(other));
    other = cp.identity;
    other.bucket = "bkt2";
    names.insert(store.fileFor(other));
    other = cp.identity;
    other.endpoint = "http://127.0.0.1:9000";
    names.insert(store.fileFor(other));
    EXPECT_EQ(names.size(), 5u);
}

TEST_F(CheckpointStoreTest, ReplacementIsAtomicAndPrivate) {
    CheckpointStore store(root_);
    const Checkpoint small = sample(1), large = sample(400);
    // Saved before the reader starts, so the file already exists at its first read. Both samples
    // have the same identity, so they replace each other in one file.
    ASSERT_TRUE(store.save(large));
    const fs::path file = store.fileFor(small.identity);

    // A reader racing the writer only ever sees one whole state or the other.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        while (!stop) {
            // read gives an empty text when the file cannot be read, and that does not parse, so a
            // moment without a file counts as torn too.
            auto cp = checkpoint_from_json(read(file));
            if (!cp || (*cp != small && *cp != large)) ++torn;
            ++seen;
        }
    });
    int failed = 0;
    // Only the first failed save is reported, and the loop goes on without a fatal assertion:
    // returning before join would destroy a running thread and end the program.
    for (int i = 0; i < 200; ++i)
        if (auto saved = store.save(i % 2 ? small : large); !saved && failed++ == 0)
            ADD_FAILURE() << "save " << i << ": " << saved.error();
    stop = true;
    reader.join();
    ASSERT_EQ(failed, 0) << "saves refused while a reader read";
    EXPECT_EQ(torn.load(), 0) << "of " << seen.load() << " reads";

    // i runs to 199, which is odd, so small is saved last.
    EXPECT_EQ(*checkpoint_from_json(read(file)), small); // the last save wins
    EXPECT_FALSE(quevra::platform::is_shared_with_others(file));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
#endif
    // No temporary files stay behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(root_ / "checkpoints"), fs::directory_iterator()), 1);
}

TEST_F(CheckpointStoreTest, StaleCheckpointIsDiscardedAndItsUploadNamedForAborting) {
    CheckpointStore store(root_);
    const Checkpoint cp = sample(2);
    // Each case changes one member of the state, so each of the four must be enough by itself to
    // make the checkpoint stale.
    struct Case {
        const char* what;
        CheckpointFileState now;
    } cases[] = {
        {"size changed", {cp.fileSize + 1, cp.mtimeNs, cp.fileCrc64, cp.partSize}},
        {"modified", {cp.fileSize, cp.mtimeNs + 1, cp.fileCrc64, cp.partSize}},
        {"other bytes, same size and time",
         {cp.fileSize, cp.mtimeNs, cp.fileCrc64 ^ 1, cp.partSize}},
        {"other part size", {cp.fileSize, cp.mtimeNs, cp.fileCrc64, cp.partSize * 2}},
    };
    for (const auto& c : cases) {
        // Saved again on each pass, because the load in the pass before deleted the file.
        ASSERT_TRUE(store.save(cp));
        const CheckpointLoad loaded = store.load(cp.identity, c.now);
        EXPECT_FALSE(loaded.usable) << c.what;
        EXPECT_EQ(loaded.orphanUploadId, cp.uploadId) << c.what;
        EXPECT_FALSE(fs::exists(store.fileFor(cp.identity))) << c.what;
    }
}

TEST_F(CheckpointStoreTest, UnreadableCheckpointIsDiscarded) {
    CheckpointStore store(root_);
    const Checkpoint cp = sample(2);
    const std::string good = checkpoint_to_json(cp);
    // The parts are changed before writing, so the JSON itself is well formed and only the rules
    // about parts can refuse it.
    const auto with_parts = [&](auto change) {
        Checkpoint c = cp;
        change(c.parts);
        return checkpoint_to_json(c);
    };
    const auto first_crc_as = [&](const std::string& text) {
        std::string s = good;
        // 9 is the length of the searched text, so at points to the first character of the first
        // crc64 value, and everything up to its closing quote is replaced.
        const auto at = s.find("\"crc64\":\"") + 9;
        return s.replace(at, s.find('"', at) - at, text);
    };
    // The version cases cut the good text at its first comma, so they rely on version being the
    // first member. 18446744073709551616 is 2^64, one more than 64 bits can hold.
    struct Case {
        std::string text;
        bool uploadIdReadable; // the upload it began can still be aborted
    } cases[] = {
        {"", false},
        {"garbage \x01\x02", false},
        {good.substr(0, good.size() / 2), false},               // cut short
        {"{\"version\":1" + good.substr(good.find(',')), true}, // an older format
        {"{\"version\":3" + good.substr(good.find(',')), true}, // an unknown one
        {std::string(good).replace(good.find("\"parts\":["), 9, "\"parts\":[{\"number\":0},"),
         true},
        {std::string(good).replace(good.find("\"key\":"), 7, "\"key\":\"other/"),
         false},                                                        // another key's
        {with_parts([](auto& p) { p[1].number = p[0].number; }), true}, // a part twice
        {with_parts([](auto& p) { std::swap(p[0], p[1]); }), true},     // out of order
        {with_parts([&](auto& p) { p[0].size = cp.partSize + 1; }), true},
        {first_crc_as("-1"), true}, // would read as 2^64 - 1
        {first_crc_as(" 5"), true},
        {first_crc_as("+5"), true},
        {first_crc_as(""), true},
        {first_crc_as("18446744073709551616"), true},
        {good + std::string(9 << 20, ' '), false}, // far larger than any checkpoint: not read
    };
    for (const auto& c : cases) {
        // Nothing has been saved through the store in this test, so the folder has to be made
        // here.
        fs::create_directories(store.fileFor(cp.identity).parent_path());
        // The stream is a temporary: it is closed at the end of this statement, before the store
        // reads the file.
        std::ofstream(store.fileFor(cp.identity), std::ios::binary | std::ios::trunc) << c.text;
        // The state given is the one the checkpoint was made with, so the text alone must lead to
        // the refusal.
        const CheckpointLoad loaded = store.load(cp.identity, state(cp));
        EXPECT_FALSE(loaded.usable) << c.text.substr(0, 300);
        EXPECT_EQ(loaded.orphanUploadId.has_value(), c.uploadIdReadable) << c.text.substr(0, 300);
        EXPECT_FALSE(fs::exists(store.fileFor(cp.identity))) << c.text.substr(0, 300);
    }
}

TEST_F(CheckpointStoreTest, TheJournalKeepsEveryBegunUploadUntilItEndsWhateverTheCheckpoint) {
    CheckpointStore store(root_);
    const Checkpoint cp = sample(1);
    const BegunUpload a{cp.identity, "A"}, b{cp.identity, "B"}, c{cp.identity, "C"};
    store.begun(a);
    store.begun(b);
    store.ended("A");
    // A run that died while writing leaves its last line cut short.
    std::ofstream(root_ / "uploads.journal", std::ios::binary | std::ios::app)
        << journal_line(c).substr(0, 20);
    EXPECT_TRUE(store.claimEarlierUploads().empty()) << "nothing set aside yet";

    // Claiming works only on a journal that was set aside. This call separates what earlier runs
    // left from what the present run writes next.
    store.setAsideJournal();
    EXPECT_FALSE(fs::exists(root_ / "uploads.journal")) << "the next run's journal starts empty";
    store.begun(c); // this run's own upload is not swept
    const auto earlier = store.claimEarlierUploads();
    // Only B is left: A was ended, and the cut line for C is skipped without losing the lines
    // before it.
    EXPECT_EQ(earlier, std::vector<BegunUpload>{b});
    EXPECT_TRUE(store.claimEarlierUploads().empty()) << "one sweeper takes them";
    store.finishSweep(earlier); // could not be aborted: kept for the next run
    store.setAsideJournal();
    // C comes from the journal written since the first setting aside, and B was given back by
    // finishSweep. The order is compared as well.
    EXPECT_EQ(store.claimEarlierUploads(), (std::vector<BegunUpload>{c, b}));
}

TEST_F(CheckpointStoreTest, AnUploadIsResumableOnlyFromAWholeCheckpointOfItsOwnFile) {
    CheckpointStore store(root_);
    // A name outside ASCII, as photographers' folders have: the checkpoint
    // keeps it as UTF-8, which Windows must not read in the ANSI code page.
    const fs::path file = root_ / quevra::platform::path_from_utf8("素材 clip.mp4");
    std::ofstream(file, std::ios::binary) << std::string(300000, 'x');
    Checkpoint cp = sample(1);
    cp.identity.localFile = quevra::platform::utf8_of(file);
    cp.fileSize = 300000;
    // The size and time are taken to match the file on disk. With sample's own values the
    // checkpoint would not fit and the first resumable would be false.
    cp.mtimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     fs::last_write_time(file).time_since_epoch())
                     .count();
    const BegunUpload upload{cp.identity, cp.uploadId};
    const std::string whole = checkpoint_to_json(cp);
    // Writes past the store, so damaged text can be put where save would only place a whole
    // checkpoint.
    const auto write = [&](const std::string& text) {
        std::ofstream(store.fileFor(cp.identity), std::ios::binary | std::ios::trunc) << text;
    };
    ASSERT_TRUE(store.save(cp));
    EXPECT_TRUE(store.resumable(upload));
    // The case that appends to the file must stay last: save restores the checkpoint on each pass
    // but not the uploaded file, so any case after it would be refused for that change and prove
    // nothing.
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"cut short", [&] { write(whole.substr(0, whole.size() / 2)); }},
        {"emptied", [&] { write(""); }},
        {"gone", [&] { fs::remove(store.fileFor(cp.identity)); }},
        {"of another upload",
         [&] { write(std::string(whole).replace(whole.find(cp.uploadId), 4, "FFFF")); }},
        {"its file changed", [&] { std::ofstream(file, std::ios::app) << "more"; }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.save(cp));
        c.damage();
        EXPECT_FALSE(store.resumable(upload)) << c.what;
    }
}

TEST_F(CheckpointStoreTest, RemoveForgetsTheUpload) {
    CheckpointStore store(root_);
    const Checkpoint cp = sample(1);
    ASSERT_TRUE(store.save(cp));
    store.remove(cp.identity);
    // The state still fits, so the missing file is the only reason for the empty result. Unlike a
    // stale checkpoint, a removed one leaves no upload id to abort.
    const CheckpointLoad loaded = store.load(cp.identity, state(cp));
    EXPECT_FALSE(loaded.usable);
    EXPECT_FALSE(loaded.orphanUploadId);
}

} // namespace
} // namespace quevra::storage
