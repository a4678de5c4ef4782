// The OSS client and the resumable upload against the stand-in process.

#include "platform/paths.h"
#include "storage/crc64.h"
#include "storage/oss_client.h"
#include "storage/resumable_upload.h"
#include "support/standin_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace quevra::storage {
namespace {

namespace fs = std::filesystem;
using quevra::test::StandinProcess;
using quevra::test::StandinRecord;

constexpr std::uint64_t kMiB = 1048576;

class UploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "data");
        const auto past = std::to_string(std::time(nullptr) - 60);
        standin_ = std::make_unique<StandinProcess>();
        const auto failed = standin_->start_oss(
            {dir_ / "data", {"STS.good:secret-1:token-1", "STS.old:secret-2:token-2:" + past}, {}});
        ASSERT_FALSE(failed) << *failed;
    }
    void TearDown() override { standin_.reset(); }

    OssClient client(Credentials cred = {"STS.good", "secret-1", "token-1"}, ClientOptions o = {}) {
        return OssClient(std::move(cred), *parse_endpoint(standin_->endpoint()), "quevra-test", o);
    }

    fs::path makeFile(const std::string& name, std::uint64_t size, unsigned seed = 7) {
        std::mt19937_64 gen(seed);
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t v = gen();
            std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
        }
        const fs::path p = dir_ / quevra::platform::path_from_utf8(name);
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }

    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<StandinRecord> uploads(const std::vector<StandinRecord>& all) {
        std::vector<StandinRecord> out;
        for (const auto& r : all)
            if (r.op == "UploadPart" || r.op == "PutObject") out.push_back(r);
        return out;
    }

    static int maxOverlap(const std::vector<StandinRecord>& rs) {
        std::vector<std::pair<std::int64_t, int>> ev;
        for (const auto& r : rs) {
            ev.emplace_back(r.startUs, 1);
            ev.emplace_back(r.endUs, -1);
        }
        std::sort(ev.begin(), ev.end()); // an end sorts before a start at the same instant
        int cur = 0, best = 0;
        for (const auto& [t, d] : ev)
            best = std::max(best, cur += d);
        return best;
    }

    const test::TempFolder folder_{"quevra-up"};
    const fs::path dir_ = folder_.path();
    std::unique_ptr<StandinProcess> standin_;
};

TEST_F(UploadTest, SmallFileGoesInOneRequest) {
    const fs::path file = makeFile("small.bin", 3000);
    auto c = client();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    ResumableOptions opt;
    opt.partsInFlight = 4;
    opt.progress = [&](std::uint64_t d, std::uint64_t t) { reports.emplace_back(d, t); };
    auto r = resumable_upload(c, "dir/small file+1.bin", file, opt);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_FALSE(r->multipart);

    const auto rec = standin_->record();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].op, "PutObject");
    EXPECT_EQ(rec[0].key, "dir/small file+1.bin");
    EXPECT_EQ(rec[0].bytes, 3000u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{3000}, std::uint64_t{3000}));

    auto back = c.getObject("dir/small file+1.bin");
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(back.value(), contents(file));
}

TEST_F(UploadTest, LargeFileGoesInMebibytePartsWithPartsInFlight) {
    const std::uint64_t size = 25'000'000;
    const fs::path file = makeFile("large.bin", size);
    // Slow answers make the overlap of parts visible in the record.
    standin_->faults("delay_ms=40");
    auto c = client();
    std::vector<std::uint64_t> done;
    ResumableOptions opt;
    opt.partsInFlight = 4;
    opt.progress = [&](std::uint64_t d, std::uint64_t t) {
        EXPECT_EQ(t, size);
        done.push_back(d);
    };
    auto r = resumable_upload(c, "videos/大文件.mp4", file, opt);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_TRUE(r->multipart);
    EXPECT_EQ(r->partsSent, 24);
    EXPECT_EQ(r->crc64, crc64(contents(file)));

    const auto parts = uploads(standin_->record());
    ASSERT_EQ(parts.size(), 24u);
    std::map<int, std::uint64_t> sizes;
    for (const auto& p : parts)
        sizes[p.part] = p.bytes;
    ASSERT_EQ(sizes.size(), 24u);
    for (int n = 1; n <= 23; ++n)
        EXPECT_EQ(sizes[n], kMiB) << "part " << n;
    EXPECT_EQ(sizes[24], size - 23 * kMiB);
    EXPECT_EQ(maxOverlap(parts), 4);

    // Progress moves forward as bytes go out, in steps of 64-256 KiB.
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), size);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    for (std::size_t i = 1; i < done.size(); ++i)
        EXPECT_LE(done[i] - done[i - 1], 256 * 1024u);
    EXPECT_GE(done.size(), size / (256 * 1024));

    auto back = c.getObject("videos/大文件.mp4");
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_TRUE(back.value() == contents(file));
}

struct BrokenAttempt {
    const char* name;
    const char* fault;
    long expectedStatus; // 0: the connection broke
};

class ResumeTest : public UploadTest, public ::testing::WithParamInterface<BrokenAttempt> {};

TEST_P(ResumeTest, SecondAttemptSendsOnlyTheMissingParts) {
    const std::uint64_t size = 13 * kMiB + 12345;
    const fs::path file = makeFile("resume.bin", size);
    const CheckpointStore store(dir_ / "work");
    auto c = client();
    ResumableOptions opt;
    opt.partsInFlight = 2;
    opt.checkpoints = &store;
    opt.retryPause = std::chrono::milliseconds(1);

    standin_->faults(GetParam().fault);
    auto first = resumable_upload(c, "resume.bin", file, opt);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().httpStatus, GetParam().expectedStatus) << first.error().describe();
    EXPECT_EQ(first.error().kind,
              GetParam().expectedStatus ? ErrorKind::Refused : ErrorKind::NoAnswer)
        << first.error().describe();

    std::set<int> stored;
    std::uint64_t storedBytes = 0;
    for (const auto& r : uploads(standin_->record()))
        if (r.status == 200 && stored.insert(r.part).second) storedBytes += r.bytes;
    ASSERT_FALSE(stored.empty());
    ASSERT_LT(stored.size(), 14u);
    EXPECT_EQ(stored.count(6), 0u);

    standin_->faults("clear=1");
    standin_->resetRecord();
    auto second = resumable_upload(c, "resume.bin", file, opt);
    ASSERT_TRUE(second) << second.error().describe();
    EXPECT_EQ(second->partsResumed, static_cast<int>(stored.size()));

    const auto rec = standin_->record();
    std::set<int> resent;
    std::uint64_t resentBytes = 0;
    for (const auto& r : uploads(rec)) {
        EXPECT_EQ(stored.count(r.part), 0u) << "part " << r.part << " sent again";
        resent.insert(r.part);
        resentBytes += r.bytes;
    }
    EXPECT_EQ(resent.size() + stored.size(), 14u);
    EXPECT_EQ(resentBytes, size - storedBytes);
    EXPECT_TRUE(std::any_of(rec.begin(), rec.end(), [](auto& r) { return r.op == "ListParts"; }));
    EXPECT_FALSE(std::any_of(rec.begin(), rec.end(),
                             [](auto& r) { return r.op == "InitiateMultipartUpload"; }));

    auto back = c.getObject("resume.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == contents(file));
    EXPECT_FALSE(fs::exists(store.fileFor({standin_->endpoint(), "quevra-test", "resume.bin",
                                           fs::absolute(file).lexically_normal().string()})));
    EXPECT_TRUE(fs::is_empty(dir_ / "work" / "checkpoints"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResumeTest,
    ::testing::Values(BrokenAttempt{"ServerError", "fail_part=6&status=500", 500},
                      BrokenAttempt{"DroppedConnection", "drop_part=6&drop_after=300000", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker that dies mid-upload leaves the checkpoint it wrote last; the next
// attempt continues the same multipart upload and sends again what that
// checkpoint does not list.
TEST_F(UploadTest, AnUploadResumedAfterACrashStoresTheExactBytes) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const struct {
        const char* name;
        std::chrono::milliseconds interval;
        int resumed; // parts the crashed attempt had written down
    } rows[] = {
        {"written after every part", std::chrono::milliseconds(0), 5},
        {"only the upload id written", std::chrono::hours(1), 0},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string key = "crash-" + std::to_string(++n) + ".bin";
        const fs::path file = makeFile(key, 9 * kMiB + 777, static_cast<unsigned>(n));
        const CheckpointStore store(dir_ / ("work-" + std::to_string(n)));
        ResumableOptions opt;
        opt.partsInFlight = 1;
        opt.checkpoints = &store;
        opt.checkpointInterval = row.interval;
        // Dies halfway through part 6, without any clean-up.
        opt.progress = [](std::uint64_t done, std::uint64_t) {
            if (done > 5 * kMiB + 4096) std::_Exit(9);
        };
        EXPECT_EXIT(
            {
                auto c = client();
                (void)resumable_upload(c, key, file, opt);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(9), "");

        standin_->resetRecord();
        opt.progress = nullptr;
        auto c = client();
        auto second = resumable_upload(c, key, file, opt);
        ASSERT_TRUE(second) << second.error().describe();
        EXPECT_EQ(second->partsResumed, row.resumed);
        EXPECT_EQ(second->partsSent, 10 - row.resumed);
        const auto rec = standin_->record();
        EXPECT_FALSE(std::any_of(rec.begin(), rec.end(), [](auto& r) {
            return r.op == "InitiateMultipartUpload";
        })) << "the upload id was written before any part went out";
        auto back = c.getObject(key);
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_TRUE(back.value() == contents(file));
        EXPECT_TRUE(fs::is_empty(dir_ / ("work-" + std::to_string(n)) / "checkpoints"));
    }
}

// Clients that share a pool (one per file, as an upload worker makes them,
// each with its own credentials) go on over the connections already open.
TEST_F(UploadTest, ClientsSharingAPoolKeepTheirConnectionsFromFileToFile) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared pool" : "a pool per client");
        standin_->resetRecord();
        ClientOptions o;
        if (shared) o.connections = make_connection_pool();
        const std::string keys[] = {std::string(shared ? "s" : "p") + "0.bin",
                                    std::string(shared ? "s" : "p") + "1.bin",
                                    std::string(shared ? "s" : "p") + "2.bin"};
        for (unsigned file = 0; file < 3; ++file) {
            const fs::path path = makeFile(keys[file], 3 * kMiB + 5, file);
            auto c = client({"STS.good", "secret-1", "token-1"}, o);
            ResumableOptions opt;
            opt.partsInFlight = 2;
            ASSERT_TRUE(resumable_upload(c, keys[file], path, opt));
            ASSERT_TRUE(c.headObject(keys[file]));
        }
        // The client ports each file's requests came from. A request is
        // recorded just after its answer went out, so only the last may be
        // missing here.
        std::map<std::string, std::set<int>> ports;
        std::string seen; // for a failure
        for (const auto& r : standin_->record()) {
            ports[r.key].insert(r.clientPort);
            seen += " " + r.key + ":" + r.op + "@" + std::to_string(r.clientPort);
        }
        // Shared: never more connections than parts in flight, whichever file
        // opened them. Apart: every file opens its own.
        std::set<int> all;
        for (const auto& key : keys) {
            ASSERT_FALSE(ports[key].empty());
            all.insert(ports[key].begin(), ports[key].end());
        }
        if (shared)
            EXPECT_LE(all.size(), 2u) << "two parts in flight:" << seen;
        else
            EXPECT_EQ(all.size(),
                      ports[keys[0]].size() + ports[keys[1]].size() + ports[keys[2]].size())
                << "no connection outlives its client:" << seen;
    }
}

TEST_F(UploadTest, TransientPartFailureIsSentAgainWithinTheAttempt) {
    const fs::path file = makeFile("retry.bin", 3 * kMiB);
    standin_->faults("fail_part=2&status=503&times=1");
    auto c = client();
    ResumableOptions opt;
    opt.partsInFlight = 2;
    opt.retryPause = std::chrono::milliseconds(1);
    std::uint64_t last = 0;
    opt.progress = [&](std::uint64_t d, std::uint64_t) { last = d; };
    auto r = resumable_upload(c, "retry.bin", file, opt);
    ASSERT_TRUE(r) << r.error().describe();
    int sendsOfPart2 = 0;
    for (const auto& rec : uploads(standin_->record()))
        sendsOfPart2 += rec.part == 2;
    EXPECT_EQ(sendsOfPart2, 2);
    EXPECT_EQ(last, 3 * kMiB); // the failed send's bytes are not counted twice
}

TEST_F(UploadTest, CorruptOrStaleCheckpointStartsOver) {
    const fs::path file = makeFile("redo.bin", 4 * kMiB);
    const CheckpointStore store(dir_ / "work");
    auto c = client();
    ResumableOptions opt;
    opt.partsInFlight = 1;
    opt.checkpoints = &store;
    opt.sendsPerPart = 1;
    standin_->faults("fail_part=3");
    ASSERT_FALSE(resumable_upload(c, "redo.bin", file, opt));
    standin_->faults("clear=1");
    const fs::path cpFile = store.fileFor({standin_->endpoint(), "quevra-test", "redo.bin",
                                           fs::absolute(file).lexically_normal().string()});
    ASSERT_TRUE(fs::exists(cpFile));

    // The file changes (same size, new content and time): its parts are void.
    const fs::path changed = makeFile("redo.bin", 4 * kMiB, 99);
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
    standin_->resetRecord();
    auto r = resumable_upload(c, "redo.bin", file, opt);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(r->partsResumed, 0);
    EXPECT_EQ(uploads(standin_->record()).size(), 4u);
    EXPECT_TRUE(c.getObject("redo.bin").value() == contents(file));
    const auto aborts = [&] {
        const auto rec = standin_->record();
        return std::count_if(rec.begin(), rec.end(),
                             [](auto& x) { return x.op == "AbortMultipartUpload"; });
    };
    EXPECT_EQ(aborts(), 1) << "the stale upload's parts do not stay stored";

    // A checkpoint that cannot be read counts as none.
    standin_->faults("fail_part=2");
    ASSERT_FALSE(resumable_upload(c, "redo.bin", file, opt));
    standin_->faults("clear=1");
    std::ofstream(cpFile, std::ios::trunc) << "{\"version\":1,\"parts\":[";
    standin_->resetRecord();
    r = resumable_upload(c, "redo.bin", file, opt);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(uploads(standin_->record()).size(), 4u);
    EXPECT_EQ(aborts(), 0) << "its upload id could not be read";
}

TEST_F(UploadTest, RefusedCredentialsComeBackAsErrorValues) {
    struct Case {
        const char* what;
        Credentials cred;
        const char* code;
    } cases[] = {
        {"wrong secret", {"STS.good", "not-the-secret", "token-1"}, "SignatureDoesNotMatch"},
        {"unknown key", {"STS.nobody", "secret-1", "token-1"}, "InvalidAccessKeyId"},
        {"wrong token", {"STS.good", "secret-1", "token-x"}, "InvalidSecurityToken"},
        {"no token", {"STS.good", "secret-1", ""}, "InvalidSecurityToken"},
        {"stale token", {"STS.old", "secret-2", "token-2"}, "SecurityTokenExpired"},
    };
    const fs::path small = makeFile("s.bin", 1000);
    const fs::path large = makeFile("l.bin", kMiB);
    for (const auto& cs : cases) {
        auto c = client(cs.cred);
        for (const fs::path& file : {small, large}) {
            auto r = resumable_upload(c, "refused.bin", file, ResumableOptions{});
            ASSERT_FALSE(r) << cs.what;
            EXPECT_EQ(r.error().httpStatus, 403) << cs.what;
            EXPECT_EQ(r.error().kind, ErrorKind::Refused) << cs.what;
            EXPECT_EQ(r.error().code, cs.code) << cs.what;
            const std::string text = r.error().describe();
            EXPECT_NE(text.find(cs.code), std::string::npos) << text;
            // The stand-in echoes the string to sign, as OSS does; it must
            // not reach the error text.
            for (const char* secret :
                 {cs.cred.accessKeySecret.c_str(), "token-", "PUT\n", "/quevra-test/"})
                EXPECT_EQ(text.find(secret), std::string::npos) << cs.what << ": " << text;
        }
    }
    EXPECT_TRUE(uploads(standin_->record()).empty());

    // Credentials that expire while in use.
    standin_->faults("expired=1");
    auto c = client();
    auto r = c.putObject("late.bin", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "SecurityTokenExpired");
}

TEST_F(UploadTest, WrongContentMd5IsRefusedWithInvalidDigest) {
    // Our client always sends the right digest, so sign a request by hand.
    const std::string body = "hello", wrongMd5 = "XrY7u+Ae7tCTyyK7j1rNww==";
    storage::SignInput in;
    in.verb = "PUT";
    in.contentMd5 = wrongMd5;
    in.contentType = "text/plain";
    in.date = http_date(std::time(nullptr));
    in.headers = {{"x-oss-security-token", "token-1"}};
    in.bucket = "quevra-test";
    in.key = "digest.txt";
    httplib::Client h("127.0.0.1", standin_->port());
    auto r = h.Put("/quevra-test/digest.txt",
                   {{"Date", in.date},
                    {"Content-MD5", wrongMd5},
                    {"x-oss-security-token", "token-1"},
                    {"Authorization", authorization_v1({"STS.good", "secret-1", "token-1"}, in)}},
                   body, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("<Code>InvalidDigest</Code>"), std::string::npos) << r->body;
    EXPECT_FALSE(client().headObject("digest.txt"));
}

TEST_F(UploadTest, FileShrinkingDuringTheUploadFailsTheAttempt) {
    // A Chinese name, as photographers' files have.
    const fs::path file = makeFile("缩短的素材.bin", 4 * kMiB);
    const CheckpointStore store(dir_ / "work");
    auto c = client();
    ResumableOptions opt;
    opt.partsInFlight = 1;
    opt.checkpoints = &store;
    bool cut = false;
    opt.progress = [&](std::uint64_t, std::uint64_t) {
        if (!cut) fs::resize_file(file, kMiB + 10);
        cut = true;
    };
    auto r = resumable_upload(c, "shrink.bin", file, opt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::FileChanged) << r.error().describe();
    EXPECT_FALSE(c.headObject("shrink.bin"));
    const auto rec = standin_->record();
    EXPECT_TRUE(std::any_of(rec.begin(), rec.end(), [](auto& x) {
        return x.op == "AbortMultipartUpload";
    })) << "the worthless upload is aborted";
    EXPECT_FALSE(fs::exists(
        store.fileFor({standin_->endpoint(), "quevra-test", "shrink.bin",
                       quevra::platform::utf8_of(fs::absolute(file).lexically_normal())})));

    // The next attempt takes the file as it is now, from the start.
    opt.progress = {};
    standin_->resetRecord();
    auto again = resumable_upload(c, "shrink.bin", file, opt);
    ASSERT_TRUE(again) << again.error().describe();
    EXPECT_EQ(again->size, kMiB + 10);
    EXPECT_EQ(again->partsResumed, 0);
    EXPECT_TRUE(c.getObject("shrink.bin").value() == contents(file));
}

TEST_F(UploadTest, CrcMismatchFailsTheAttempt) {
    standin_->faults("bad_crc=1");
    auto c = client();
    for (std::uint64_t size : {std::uint64_t{5000}, 2 * kMiB + 1}) {
        const fs::path file = makeFile("crc.bin", size);
        auto r = resumable_upload(c, "crc.bin", file, ResumableOptions{});
        ASSERT_FALSE(r) << size;
        EXPECT_EQ(r.error().kind, ErrorKind::CrcMismatch) << size;
    }
}

// OSS's answers, with the features a test states instead of OSS's own; a
// store that answers no CRC-64 has it taken off every answer.
class StatedFeatures : public ObjectStore {
  public:
    StatedFeatures(OssClient& oss, StoreFeatures stated, bool answersCrc)
        : oss_(oss), stated_(stated), answersCrc_(answersCrc) {}

    StoreFeatures features() const override { return stated_; }
    StoreLocation location() const override { return oss_.location(); }
    StoreResult<ObjectInfo> headObject(const std::string& key) override {
        return strip(oss_.headObject(key));
    }
    StoreResult<std::string> getObject(const std::string& key) override {
        return oss_.getObject(key);
    }
    StoreResult<PutResult> putObject(const std::string& key, std::string_view body,
                                     const SendProgress& progress) override {
        return strip(oss_.putObject(key, body, progress));
    }
    StoreResult<std::string> initiateMultipartUpload(const std::string& key) override {
        return oss_.initiateMultipartUpload(key);
    }
    StoreResult<PutResult> uploadPart(const std::string& key, const std::string& uploadId,
                                      int partNumber, std::string_view body,
                                      const SendProgress& progress,
                                      const Cancelled& cancelled) override {
        return strip(oss_.uploadPart(key, uploadId, partNumber, body, progress, cancelled));
    }
    StoreResult<std::vector<PartInfo>> listParts(const std::string& key,
                                                 const std::string& uploadId) override {
        auto parts = oss_.listParts(key, uploadId);
        if (parts && !answersCrc_)
            for (auto& p : parts.value())
                p.crc64.reset();
        return parts;
    }
    StoreResult<PutResult> completeMultipartUpload(const std::string& key,
                                                   const std::string& uploadId,
                                                   const std::vector<PartInfo>& parts) override {
        return strip(oss_.completeMultipartUpload(key, uploadId, parts));
    }
    StoreResult<void> abortMultipartUpload(const std::string& key,
                                           const std::string& uploadId) override {
        return oss_.abortMultipartUpload(key, uploadId);
    }

  private:
    template <class T> StoreResult<T> strip(StoreResult<T> r) const {
        if (r && !answersCrc_) r->crc64.reset();
        return r;
    }

    OssClient& oss_;
    StoreFeatures stated_;
    bool answersCrc_;
};

TEST_F(UploadTest, TheUploadFollowsWhatTheStoreSaysOfItself) {
    const std::uint64_t size = 3 * kMiB + 5;
    const fs::path small = makeFile("small.bin", 5000), large = makeFile("large.bin", size);
    auto c = client();
    struct Case {
        const char* what;
        StoreFeatures stated;
        bool answersCrc;
        bool stored;
        int parts; // of the large file
    } cases[] = {
        {"no CRC-64, none answered", {false, 100 * 1024, 10000}, false, true, 4},
        {"CRC-64 said, none answered", {true, 100 * 1024, 10000}, false, false, 0},
        {"parts of at least 2 MiB", {true, 2 * kMiB, 10000}, true, true, 2},
        {"at most 2 parts", {true, 100 * 1024, 2}, true, true, 2},
    };
    for (const auto& cs : cases) {
        StatedFeatures store(c, cs.stated, cs.answersCrc);
        const std::string tag = std::string(cs.what) + ": ";
        for (const fs::path& file : {small, large}) {
            const std::string key = tag + file.filename().string();
            auto r = resumable_upload(store, key, file, ResumableOptions{});
            if (!cs.stored) {
                ASSERT_FALSE(r) << tag << "stored without the CRC-64 it was said to answer";
                EXPECT_EQ(r.error().kind, ErrorKind::CrcMismatch) << tag;
                continue;
            }
            ASSERT_TRUE(r) << tag << r.error().describe();
            EXPECT_TRUE(c.getObject(key).value() == contents(file)) << tag;
            if (file == large) {
                EXPECT_EQ(r->partsSent, cs.parts) << tag;
            }
        }
    }
}

// Every part waits a round trip before it goes out, as on a venue's link:
// the throughput grows with the parts in flight until something else caps it.
class LongRoundTrip : public StatedFeatures {
  public:
    explicit LongRoundTrip(OssClient& oss) : StatedFeatures(oss, oss.features(), true) {}

    StoreResult<PutResult> uploadPart(const std::string& key, const std::string& uploadId,
                                      int partNumber, std::string_view body,
                                      const SendProgress& progress,
                                      const Cancelled& cancelled) override {
        const int now = ++inFlight_;
        for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);)
            ;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto r = StatedFeatures::uploadPart(key, uploadId, partNumber, body, progress, cancelled);
        --inFlight_;
        return r;
    }
    int most() const { return most_; }

  private:
    std::atomic<int> inFlight_{0}, most_{0};
};

TEST_F(UploadTest, PartsInFlightGrowOnlyWhileTheLinkRewardsThem) {
    auto c = client();
    // The limit is far below what two parts give even under Wine, whose
    // loopback uploads are several times slower than Linux's; a probe or two
    // may still take the wobble of short windows for a gain, never more.
    const struct {
        const char* what;
        unsigned ceiling;   // maxPartsInFlight
        double bytesPerSec; // a rate limit; 0: none
        int mebibytes;
        int fewest, most; // parts seen in flight at once
    } cases[] = {
        {"room on the link: grows above the floor", 6, 0, 40, 3, 6},
        {"fixed count", 0, 0, 16, 2, 2},
        {"a rate limit keeps the throughput flat", 12, 6e6, 16, 2, 4},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const fs::path file =
            makeFile("link-" + std::to_string(cs.mebibytes) + ".bin", cs.mebibytes * kMiB + 3);
        LongRoundTrip store(c);
        ResumableOptions opt;
        opt.partsInFlight = 2;
        opt.maxPartsInFlight = cs.ceiling;
        // Each piece waits for its slot; an idle moment earns no credit, so
        // the rate never runs above the limit to catch up.
        std::mutex mu;
        auto next = std::chrono::steady_clock::now();
        if (cs.bytesPerSec > 0)
            opt.throttle = [&](std::uint64_t n) {
                std::unique_lock lock(mu);
                const auto slot = std::max(next, std::chrono::steady_clock::now());
                next = slot +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(n) / cs.bytesPerSec));
                lock.unlock();
                std::this_thread::sleep_until(slot);
            };
        const std::string key = std::string("link-") + std::to_string(cs.ceiling) + "-" +
                                std::to_string(static_cast<int>(cs.bytesPerSec));
        auto r = resumable_upload(store, key, file, opt);
        ASSERT_TRUE(r) << r.error().describe();
        EXPECT_EQ(r->partsSent, cs.mebibytes + 1);
        EXPECT_GE(store.most(), cs.fewest);
        EXPECT_LE(store.most(), cs.most);
        EXPECT_TRUE(c.getObject(key).value() == contents(file));
    }
}

TEST_F(UploadTest, MissingFileFailsWithoutRequests) {
    auto c = client();
    auto r = resumable_upload(c, "none.bin", dir_ / "does-not-exist.bin", ResumableOptions{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::FileUnreadable);
    EXPECT_TRUE(standin_->record().empty());
}

TEST_F(UploadTest, CompleteIsRefusedLikeOss) {
    auto c = client();
    const std::string big(200 * 1024, 'a'), big2(200 * 1024, 'c'), tiny(1000, 'b');
    auto id = c.initiateMultipartUpload("rules.bin");
    ASSERT_TRUE(id) << id.error().describe();
    auto p1 = c.uploadPart("rules.bin", id.value(), 1, tiny);
    auto p2 = c.uploadPart("rules.bin", id.value(), 2, big);
    auto p3 = c.uploadPart("rules.bin", id.value(), 3, big2);
    ASSERT_TRUE(p1 && p2 && p3);
    const PartInfo one{1, tiny.size(), p1->etag, {}}, two{2, big.size(), p2->etag, {}},
        three{3, big.size(), p3->etag, {}};
    struct Case {
        std::vector<PartInfo> parts;
        long status;
        const char* code;
    } cases[] = {
        {{three, two}, 400, "InvalidPartOrder"},
        {{two, two}, 400, "InvalidPartOrder"},
        {{two, {3, big.size(), p2->etag, {}}}, 400, "InvalidPart"},
        {{two, {4, big.size(), p2->etag, {}}}, 400, "InvalidPart"},
        {{one, two}, 400, "EntityTooSmall"},
    };
    for (const auto& cs : cases) {
        auto r = c.completeMultipartUpload("rules.bin", id.value(), cs.parts);
        ASSERT_FALSE(r) << cs.code;
        EXPECT_EQ(r.error().httpStatus, cs.status);
        EXPECT_EQ(r.error().code, cs.code);
    }
    // Parts left out are dropped; the object is exactly the listed ones.
    auto ok = c.completeMultipartUpload("rules.bin", id.value(), {two, three});
    ASSERT_TRUE(ok) << ok.error().describe();
    EXPECT_EQ(ok->crc64, crc64(big + big2));
    auto back = c.getObject("rules.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == big + big2);
    auto head = c.headObject("rules.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, 2 * big.size());
    EXPECT_EQ(head->crc64, crc64(big + big2));

    auto gone = c.listParts("rules.bin", id.value());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "NoSuchUpload");
    auto missing = c.headObject("no-such-key");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().httpStatus, 404);
}

TEST_F(UploadTest, ListPartsFollowsPagesAndAbortForgetsTheUpload) {
    ClientOptions o;
    o.listPartsPageSize = 2;
    auto c = client({"STS.good", "secret-1", "token-1"}, o);
    auto id = c.initiateMultipartUpload("pages.bin");
    ASSERT_TRUE(id);
    for (int n : {5, 1, 3, 2, 4})
        ASSERT_TRUE(c.uploadPart("pages.bin", id.value(), n, std::string(100 + n, 'x')));
    standin_->resetRecord();
    auto parts = c.listParts("pages.bin", id.value());
    ASSERT_TRUE(parts) << parts.error().describe();
    ASSERT_EQ(parts->size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(parts.value()[i].number, i + 1);
        EXPECT_EQ(parts.value()[i].size, 101u + i);
        EXPECT_EQ(parts.value()[i].crc64, crc64(std::string(101 + i, 'x')));
    }
    EXPECT_EQ(standin_->record().size(), 3u);

    ASSERT_TRUE(c.abortMultipartUpload("pages.bin", id.value()));
    auto after = c.listParts("pages.bin", id.value());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().httpStatus, 404);
}

TEST_F(UploadTest, VirtualHostedAddressingAndEncodedKeys) {
    // A second stand-in that knows its endpoint name, reached by that name.
    StandinProcess named;
    const auto failed = named.start_oss({dir_ / "data2",
                                         {"STS.good:secret-1:token-1"},
                                         {"--endpoint", "oss-cn-beijing.aliyuncs.com"}});
    ASSERT_FALSE(failed) << *failed;
    ClientOptions o;
    o.connectToAddress = "127.0.0.1";
    OssClient c(
        {"STS.good", "secret-1", "token-1"},
        *parse_endpoint("http://oss-cn-beijing.aliyuncs.com:" + std::to_string(named.port())),
        "quevra-test", o);
    const std::string keys[] = {"a b", "a+b", "目录/视频 文件+1.mp4", "x/y%2F", "~tilde_.-"};
    for (const auto& k : keys)
        ASSERT_TRUE(c.putObject(k, "content of " + k)) << k;
    for (const auto& k : keys) {
        auto back = c.getObject(k);
        ASSERT_TRUE(back) << k << ": " << back.error().describe();
        EXPECT_EQ(back.value(), "content of " + k);
    }
    const auto rec = named.record();
    ASSERT_EQ(rec.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(rec[i].key, keys[i]);
}

} // namespace
} // namespace quevra::storage

namespace quevra::storage {
namespace {

TEST_F(UploadTest, AStopEndsTheAttemptBetweenPartsAndTheNextOneResumes) {
    const std::uint64_t size = 12 * kMiB;
    const fs::path file = makeFile("stop.bin", size);
    const CheckpointStore store(dir_ / "work");
    auto c = client();
    ResumableOptions opt;
    opt.partsInFlight = 2;
    opt.checkpoints = &store;
    std::atomic<int> asked{0};
    opt.stopRequested = [&] { return ++asked > 4; }; // after four parts have begun
    std::atomic<std::uint64_t> throttled{0};
    opt.throttle = [&](std::uint64_t n) { throttled += n; };

    auto first = resumable_upload(c, "stop.bin", file, opt);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, ErrorKind::Stopped);
    std::set<int> stored;
    for (const auto& r : uploads(standin_->record()))
        if (r.status == 200) stored.insert(r.part);
    EXPECT_EQ(stored.size(), 4u) << "the parts begun are finished, no more";
    EXPECT_EQ(throttled.load(), 4 * kMiB) << "every byte sent passed the limit";
    EXPECT_FALSE(c.headObject("stop.bin")) << "nothing completed";

    opt.stopRequested = nullptr;
    auto second = resumable_upload(c, "stop.bin", file, opt);
    ASSERT_TRUE(second) << second.error().describe();
    EXPECT_EQ(second->partsResumed, 4);
    EXPECT_EQ(second->partsSent, 8);
    EXPECT_EQ(throttled.load(), size);
    auto back = c.getObject("stop.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == contents(file));
}

// A pause ends the attempt like a stop, with its own kind, and its
// checkpoint written at once: the caller goes on from it after the pause
// with credentials fetched afresh.
TEST_F(UploadTest, APauseEndsTheAttemptBetweenPartsAndTheNextOneGoesOnFromItsCheckpoint) {
    const std::uint64_t size = 9 * kMiB + 99;
    const fs::path file = makeFile("pause.bin", size);
    const CheckpointStore store(dir_ / "work");
    auto c = client();
    ResumableOptions opt;
    opt.partsInFlight = 2;
    opt.checkpoints = &store;
    opt.checkpointInterval = std::chrono::hours(1); // only the pause writes it
    std::atomic<bool> paused{true};
    opt.paused = [&] { return paused.load(); };

    auto before = resumable_upload(c, "pause.bin", file, opt);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, ErrorKind::Paused);
    EXPECT_TRUE(standin_->record().empty()) << "paused before anything went out";

    std::atomic<int> asked{0};
    // Asked once before anything goes out, then before each part: the pause
    // comes once three parts have begun.
    opt.paused = [&] { return ++asked > 4; };
    auto first = resumable_upload(c, "pause.bin", file, opt);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, ErrorKind::Paused) << first.error().describe();
    std::set<int> stored;
    for (const auto& r : uploads(standin_->record()))
        if (r.status == 200) stored.insert(r.part);
    EXPECT_EQ(stored.size(), 3u) << "the parts begun are finished, no more";
    EXPECT_FALSE(c.headObject("pause.bin"));

    standin_->resetRecord();
    opt.paused = nullptr;
    auto second = resumable_upload(c, "pause.bin", file, opt);
    ASSERT_TRUE(second) << second.error().describe();
    EXPECT_EQ(second->partsResumed, 3) << "the checkpoint written at the pause lists them";
    EXPECT_EQ(second->partsSent, 7);
    for (const auto& r : uploads(standin_->record()))
        EXPECT_EQ(stored.count(r.part), 0u) << "part " << r.part << " sent again";
    auto back = c.getObject("pause.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.value() == contents(file));
}

} // namespace
} // namespace quevra::storage
