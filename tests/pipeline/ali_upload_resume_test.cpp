// aliUploadResume end to end: the stand-in stores the file, a loopback
// listener plays the backend's callback address.

#include "pipeline/aliUploadResume.h"
#include "pipeline/recordIdentity.h"
#include "storage/oss_client.h"
#include "support/loopback_tcp.h"
#include "support/standin_process.h"
#include "support/temp_folder.h"
#include "utils/signatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace quevra::pipeline {
namespace {

namespace fs = std::filesystem;
using quevra::test::StandinProcess;
namespace tcp = quevra::test::tcp;

constexpr const char* kNoAnswer = "";
// Content-Length counts bytes, not characters, so a body with UTF-8 text is announced correctly.
// The connection closes after one answer, which fits a listener that reads one request per
// connection.
std::string http(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Records each request line and gives the scripted answers in turn (the last
// one for every further request); kNoAnswer closes the connection after the
// request arrived.
class CallbackListener {
  public:
    explicit CallbackListener(int unanswered) : CallbackListener(script(unanswered)) {}
    explicit CallbackListener(std::vector<std::string> answers) : answers_(std::move(answers)) {
        fd_ = tcp::listen_loopback(port_);
        // The thread starts in the constructor body, when the members are all built. Starting it
        // in the initializer list would let serve() run before the mutex and the line list, which
        // are declared after it, exist.
        thread_ = std::thread([this] { serve(); });
    }
    ~CallbackListener() {
        // Stopping the socket makes the pending accept return kNoSocket, which ends serve().
        // Joining first would wait for a thread that still sits in accept.
        tcp::stop(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard l(mu_);
        return lines_;
    }

  private:
    void serve() {
        for (;;) {
            const tcp::Socket c = tcp::accept(fd_);
            if (c == tcp::kNoSocket) return;
            const std::string head = tcp::receive_head(c);
            {
                std::lock_guard l(mu_);
                // The line is stored before the answer goes out, so a client that has its answer
                // can count on lines() holding the request.
                lines_.push_back(head.substr(0, head.find("\r\n")));
            }
            // With answers A and B, the requests get A, B, B and so on. The list must not be
            // empty, or size() - 1 would wrap around. Both answers_ and next_ belong to the
            // serving thread once it runs, so they are used outside the lock.
            const std::string& answer = answers_[std::min(next_++, answers_.size() - 1)];
            if (!answer.empty()) tcp::send_all(c, answer);
            tcp::close(c);
        }
    }
    // script(2) gives two silent closes followed by a 200, which the listener then repeats for
    // later requests.
    static std::vector<std::string> script(int unanswered) {
        std::vector<std::string> a(static_cast<std::size_t>(unanswered), kNoAnswer);
        a.push_back(http(200, "ok"));
        return a;
    }

    tcp::Socket fd_ = tcp::kNoSocket;
    int port_ = 0;
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// A backend that takes every confirmation and never answers: each connection
// is held open until the listener goes, or until a safety limit far below the
// transport's own 140 s. `released()` tells whether that limit had to end a
// wait the client should have ended itself.
class HoldingListener {
  public:
    explicit HoldingListener(std::chrono::seconds safety = std::chrono::seconds(60))
        : safety_(safety) {
        fd_ = tcp::listen_loopback(port_);
        acceptor_ = std::thread([this] { accept_all(); });
        keeper_ = std::thread([this] { keep(); });
    }
    // The flag is set under the lock so that the keeper cannot miss it between testing and
    // waiting. The sockets are closed after both joins, because either thread may still be using
    // held_ until then.
    ~HoldingListener() {
        {
            std::lock_guard l(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        tcp::stop(fd_);
        acceptor_.join();
        keeper_.join();
        for (tcp::Socket c : held_)
            tcp::close(c);
    }
    int port() const { return port_; }
    // Counts accepted connections. Nothing is read from them, so a connection counts even before
    // its request has arrived.
    std::size_t requests() {
        std::lock_guard l(mu_);
        return held_.size();
    }
    bool released() {
        std::lock_guard l(mu_);
        return released_;
    }

  private:
    void accept_all() {
        for (;;) {
            const tcp::Socket c = tcp::accept(fd_);
            if (c == tcp::kNoSocket) return;
            std::lock_guard l(mu_);
            held_.push_back(c);
            cv_.notify_all();
        }
    }
    // Ends every held connection once the safety limit has passed.
    void keep() {
        std::unique_lock l(mu_);
        // Returns true when the destructor sets the flag and false when the time runs out. New
        // connections also wake the wait, but the deadline is fixed at its start, so they do not
        // extend it.
        if (cv_.wait_for(l, safety_, [this] { return closing_; })) return;
        released_ = true;
        // Shutdown ends the client's wait but keeps the descriptor open, leaving the destructor to
        // close it once.
        for (tcp::Socket c : held_)
            ::shutdown(c, tcp::kShutBoth);
    }

    std::chrono::seconds safety_;
    tcp::Socket fd_ = tcp::kNoSocket;
    int port_ = 0;
    std::thread acceptor_, keeper_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<tcp::Socket> held_;
    bool closing_ = false;
    bool released_ = false;
};

// Splits the query of a line such as "GET /cb?uid=1&tel= HTTP/1.1", whose target ends at the last
// space. Names and values stay encoded and in the order sent, so tests can check both. A line
// without a query gives an empty list.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& requestLine) {
    const std::size_t q = requestLine.find('?');
    const std::size_t end = requestLine.rfind(' ');
    std::vector<std::pair<std::string, std::string>> out;
    if (q == std::string::npos || end == std::string::npos || end <= q) return out;
    std::istringstream items(requestLine.substr(q + 1, end - q - 1));
    for (std::string item; std::getline(items, item, '&');) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            out.emplace_back(item, "");
            continue;
        }
        out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return out;
}

class AliUploadResumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "data");
        standin_ = std::make_unique<StandinProcess>();
        // The credential triple must match the key id, token and good secret that the tests pass
        // to run().
        const auto failed = standin_->start_oss({dir_ / "data", {"STS.k:s3cret:t0ken"}, {}});
        ASSERT_FALSE(failed) << *failed;
        item_.fileName = "/media/card/DCIM/clip 01.mp4";
        item_.raw_md5 = "0123456789abcdef0123456789abcdef";
        item_.md5 = "fedcba9876543210fedcba9876543210";
        item_.key = "video/2024/clip.mp4";
        item_.point = 12;
        item_.file_size = 3 * 1048576 + 5;
        item_.media_type = 1;
        item_.duration = 12.5;
        item_.video_width = 1920;
        item_.video_height = 1080;
        item_.fps = 30;
        item_.orientation = -1;
        local_ = dir_ / "clip.mp4";
        std::ofstream(local_, std::ios::binary) << std::string(*item_.file_size, 'v');
        // Taken after the file is fully written: the upload compares the file with this identity,
        // and one taken earlier would make an untouched file look changed.
        set_record_identity(item_, storage::digest_file(local_).value().identity);
    }
    void TearDown() override { standin_.reset(); }

    // Hook functions and the probe time are copied here, so a test must set them before calling
    // run(). The outage is handed over by address, so successive runs in one test share it and a
    // second run meets the outage the first left behind. The short pauses keep retries fast.
    AliUploadConfig config(int callbackPort) const {
        AliUploadConfig cfg;
        cfg.store = storage::oss_store_factory(standin_->endpoint(), "quevra-test");
        cfg.backend.port = callbackPort;
        cfg.backend.auth_login = "abcdefghijklm";
        cfg.callbackPause = std::chrono::milliseconds(20);
        cfg.callbackPauseCap = std::chrono::milliseconds(80);
        cfg.confirmationOutage = &outage_;
        cfg.stopRequested = stop_;
        cfg.paused = paused_;
        cfg.pauseSlice = std::chrono::milliseconds(1);
        cfg.outageProbe = probe_;
        return cfg;
    }

    // The port argument decides where the confirmation goes, whatever port the callback address
    // names. A secret other than "s3cret" makes the store refuse the upload.
    UploadOutcome run(const std::string& secret, const std::string& callBack, int port,
                      std::vector<std::string>& posted) {
        return aliUploadResume(
            "STS.k", "t0ken", secret, *item_.key, local_, dir_ / "zeb", 2, callBack,
            UserId{"10086", true}, "13800138000", 202, item_,
            [&](const std::string& m) { posted.push_back(m); }, config(port));
    }

    // Counts PUT and POST requests, so starting and completing a multipart upload count too. It is
    // meant for comparing before and after, not as a number of objects.
    int objectWrites() {
        int n = 0;
        for (const auto& r : standin_->record())
            n += r.method == "PUT" || r.method == "POST";
        return n;
    }

    mutable Outage outage_{std::chrono::seconds(30)};
    std::function<bool()> stop_;
    std::function<bool()> paused_;
    std::chrono::milliseconds probe_{3000};
    const test::TempFolder folder_{"quevra-ali"};
    const fs::path dir_ = folder_.path();
    std::unique_ptr<StandinProcess> standin_;
    fileStructure item_;
    fs::path local_;
};

TEST_F(AliUploadResumeTest, StoresThenRepeatsTheCallbackWithOneDateUntilAnswered) {
    CallbackListener listener(2);
    std::vector<std::string> posted;
    // Two readings bracket the run, because the exact date cannot be known beforehand. The date
    // sent must lie between them, and the auth_md5 check is then recomputed from the date actually
    // sent.
    const std::string before = date_stamp();
    // The address carries a port, a query and a fragment of its own. None of them may reach the
    // request line, whose query starts directly with uid.
    auto r = run("s3cret", "http://127.0.0.1:9999/vendra/video/callback.json?own=1#frag",
                 listener.port(), posted);
    const std::string after = date_stamp();
    ASSERT_EQ(r.kind, UploadOutcome::Kind::Confirmed) << r.detail;

    const auto lines = listener.lines();
    ASSERT_EQ(lines.size(), 3u); // two left unanswered, the third answered
    for (const auto& l : lines)
        EXPECT_EQ(l, lines[0]) << "every repetition is the same request";
    EXPECT_EQ(lines[0].rfind("GET http://127.0.0.1/vendra/video/callback.json?uid=10086&", 0), 0u)
        << lines[0];

    const auto fields = query_of(lines[0]);
    std::vector<std::string> names;
    for (const auto& f : fields)
        names.push_back(f.first);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "uid",         "activity_id",     "tel",        "raw_md5",   "md5",
                         "key",         "origin_filename", "point",      "file_size", "size",
                         "media_type",  "client_info",     "duration",   "date",      "auth_md5",
                         "video_width", "video_height",    "video_type", "is_origin", "fps",
                         "orientation"}));
    std::map<std::string, std::string> v(fields.begin(), fields.end());
    EXPECT_EQ(v["key"], "video%2F2024%2Fclip.mp4");
    EXPECT_EQ(v["origin_filename"], "clip+01.mp4");
    EXPECT_EQ(v["file_size"], std::to_string(*item_.file_size));
    EXPECT_EQ(v["orientation"], "-1");
    EXPECT_EQ(v["client_info"], "clinet_info");
    // One clock reading, taken before the transfer.
    EXPECT_GE(v["date"], before);
    EXPECT_LE(v["date"], after);
    EXPECT_EQ(v["auth_md5"], auth_md5("10086", "13800138000", 202, {}, v["date"], "abcdefghijklm"));

    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), "percent,clip 01.mp4 (100%)");
    // Nothing but progress may be posted: the two unanswered confirmations must leave no message
    // of their own.
    for (const auto& m : posted)
        EXPECT_EQ(m.rfind("percent,clip 01.mp4 (", 0), 0u) << m;

    storage::OssClient c({"STS.k", "s3cret", "t0ken"},
                         *storage::parse_endpoint(standin_->endpoint()), "quevra-test");
    auto head = c.headObject(*item_.key);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, static_cast<std::uint64_t>(*item_.file_size));
    EXPECT_TRUE(fs::is_empty(dir_ / "zeb" / "checkpoints"));
}

// This listener would accept at once, so an empty list shows that no confirmation was attempted.
// The detail has to carry the store's error code but not the secret that was used.
TEST_F(AliUploadResumeTest, FailedUploadSendsNoCallback) {
    CallbackListener listener(0);
    std::vector<std::string> posted;
    auto r = run("wrong", "http://127.0.0.1/cb", listener.port(), posted);
    ASSERT_EQ(r.kind, UploadOutcome::Kind::TransferFailed);
    EXPECT_NE(r.detail.find("SignatureDoesNotMatch"), std::string::npos) << r.detail;
    EXPECT_EQ(r.detail.find("wrong"), std::string::npos);
    EXPECT_TRUE(listener.lines().empty());
}

TEST_F(AliUploadResumeTest, CallbackWithoutHostFailsAtOnce) {
    std::vector<std::string> posted;
    // An empty address, a bare path and a URL with an empty host all lack a host. They are refused
    // before the transfer starts, so no listener is needed and the port number has no effect.
    for (const char* address : {"", "/vendra/cb", "http:///cb"}) {
        auto r = run("s3cret", address, 1, posted);
        EXPECT_EQ(r.kind, UploadOutcome::Kind::TransferFailed) << address;
    }
    EXPECT_TRUE(standin_->record().empty()); // nothing was transferred
    EXPECT_TRUE(posted.empty());
}

TEST_F(AliUploadResumeTest, OnlyAnAcceptedAnswerConfirms) {
    using K = UploadOutcome::Kind;
    const std::string cb = "http://127.0.0.1/cb";
    // Silence, 429 and 5xx answers are repeated until the outage limit. A 404 or a non-zero status
    // inside a 200 is final after one sending, while a 200 whose body is not JSON still confirms.
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        K outcome;
        std::size_t sendings; // 0: more than one, as many as the outage allowed
    } cases[] = {
        {"200 with any body", {http(200, "<html>ok</html>")}, K::Confirmed, 1},
        {"200 with status 0", {http(200, "{\"status\":0}")}, K::Confirmed, 1},
        {"500 twice, then accepted",
         {http(500, "<h1>500</h1>"), http(502, ""), http(200, "{}")},
         K::Confirmed,
         3},
        {"429, then accepted", {http(429, ""), http(200, "{\"status\":0}")}, K::Confirmed, 2},
        {"no answer, then accepted", {kNoAnswer, http(200, "{}")}, K::Confirmed, 2},
        {"a refusal in a 200",
         {http(200, "{\"status\":-6,\"msg\":\"key不匹配\"}")},
         K::StoredNotConfirmed,
         1},
        {"404 page", {http(404, "<html>404</html>")}, K::StoredNotConfirmed, 1},
        {"500 for good", {http(500, "")}, K::StoredNotConfirmed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for the retries of a case even when each loopback exchange is
        // slow: under Wine on a busy machine one took over 400 ms.
        outage_ = Outage(std::chrono::milliseconds(1500));
        // A new listener per case starts the count of sendings at zero and the script at its first
        // answer.
        CallbackListener listener(c.answers);
        std::vector<std::string> posted;
        const UploadOutcome r = run("s3cret", cb, listener.port(), posted);
        EXPECT_EQ(r.kind, c.outcome) << r.detail;
        if (c.sendings)
            EXPECT_EQ(listener.lines().size(), c.sendings);
        else
            EXPECT_GE(listener.lines().size(), 3u) << "repeated until the outage limit";
    }
}

TEST_F(AliUploadResumeTest, AnOutageAlreadyPastItsLimitGivesEachRecordOneTry) {
    CallbackListener listener(std::vector<std::string>{kNoAnswer});
    // The outage is set once for both runs. The first uses up the 300 ms with repeated sendings;
    // the second finds the limit passed and adds exactly one.
    outage_ = Outage(std::chrono::milliseconds(300));
    std::vector<std::string> posted;
    EXPECT_EQ(run("s3cret", "http://127.0.0.1/cb", listener.port(), posted).kind,
              UploadOutcome::Kind::StoredNotConfirmed);
    const std::size_t first = listener.lines().size();
    EXPECT_EQ(run("s3cret", "http://127.0.0.1/cb", listener.port(), posted).kind,
              UploadOutcome::Kind::StoredNotConfirmed);
    EXPECT_EQ(listener.lines().size(), first + 1) << "the next record is not made to wait again";
}

TEST_F(AliUploadResumeTest, AStoredButUnconfirmedObjectIsConfirmedWithoutSendingItAgain) {
    std::vector<std::string> posted;
    {
        CallbackListener refusing(std::vector<std::string>{http(200, "{\"status\":-3}")});
        ASSERT_EQ(run("s3cret", "http://127.0.0.1/cb", refusing.port(), posted).kind,
                  UploadOutcome::Kind::StoredNotConfirmed);
    }
    // Read after the refused run, which did store the object. An equal count later means the
    // second run just looked the object up and confirmed it.
    const int writes = objectWrites();
    CallbackListener accepting(0);
    const UploadOutcome again = run("s3cret", "http://127.0.0.1/cb", accepting.port(), posted);
    EXPECT_EQ(again.kind, UploadOutcome::Kind::Confirmed) << again.detail;
    EXPECT_TRUE(again.reusedStoredObject);
    EXPECT_EQ(objectWrites(), writes) << "no byte sent again";
    EXPECT_EQ(accepting.lines().size(), 1u);
}

TEST_F(AliUploadResumeTest, AFileThatIsNoLongerTheOneHashedIsNeitherStoredNorConfirmed) {
    using K = UploadOutcome::Kind;
    const auto original_time = fs::last_write_time(local_);
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"cut short", [&] { fs::resize_file(local_, 1048576); }},
        {"touched", [&] { fs::last_write_time(local_, original_time + std::chrono::seconds(5)); }},
        {"rewritten in place, its time set back",
         [&] {
             // Opening for both input and output keeps the existing content, so only the first 11
             // bytes change. With the time set back, size and modification time both match the
             // record and cannot reveal the change.
             std::ofstream(local_, std::ios::binary | std::ios::in | std::ios::out)
                 << "other bytes";
             fs::last_write_time(local_, original_time);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(local_, std::ios::binary | std::ios::trunc)
            << std::string(*item_.file_size, 'v');
        fs::last_write_time(local_, original_time);
        // The identity is taken again for the restored file, after its time is set and before the
        // change, so the case's own change is the one difference the upload can find.
        set_record_identity(item_, storage::digest_file(local_).value().identity);
        c.change();
        CallbackListener listener(0);
        std::vector<std::string> posted;
        const UploadOutcome r = run("s3cret", "http://127.0.0.1/cb", listener.port(), posted);
        EXPECT_EQ(r.kind, K::FileChanged) << r.detail;
        EXPECT_TRUE(listener.lines().empty()) << "nothing confirmed";
        storage::OssClient client({"STS.k", "s3cret", "t0ken"},
                                  *storage::parse_endpoint(standin_->endpoint()), "quevra-test");
        EXPECT_EQ(client.headObject(*item_.key).error().httpStatus, 404)
            << "no object of other bytes";
    }
}

TEST_F(AliUploadResumeTest, ANeverAnsweredConfirmationEndsAtTheOutageLimitOrAtAStop) {
    using K = UploadOutcome::Kind;
    std::vector<std::string> posted;
    {
        // The first record's one sending may wait what is left of the outage,
        // no longer; the record behind gets one short sending.
        HoldingListener backend;
        outage_ = Outage(std::chrono::seconds(1));
        probe_ = std::chrono::milliseconds(300);
        const UploadOutcome first = run("s3cret", "http://127.0.0.1/cb", backend.port(), posted);
        EXPECT_EQ(first.kind, K::StoredNotConfirmed) << first.detail;
        // The detail names the limit in seconds, so this text has to follow the outage set above.
        EXPECT_NE(first.detail.find("确认无应答超过1秒"), std::string::npos) << first.detail;
        EXPECT_EQ(backend.requests(), 1u) << "one sending, cut at the limit";
        const UploadOutcome behind = run("s3cret", "http://127.0.0.1/cb", backend.port(), posted);
        EXPECT_EQ(behind.kind, K::StoredNotConfirmed) << behind.detail;
        EXPECT_EQ(backend.requests(), 2u);
        EXPECT_FALSE(backend.released()) << "the waits ended on this side, not at the peer";
    }
    {
        // A stop ends the sending that waits, however much of the outage is left.
        HoldingListener backend;
        // Half an hour is far beyond the listener's 60-second safety limit, so running out of
        // outage time cannot be what ends this wait.
        outage_ = Outage(std::chrono::minutes(30));
        std::atomic<bool> stop{false};
        stop_ = [&] { return stop.load(); };
        std::thread stopper([&] {
            // Waits for a held connection before stopping, so the stop meets a sending already
            // under way and not a run that has yet to send.
            while (backend.requests() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop = true;
        });
        const UploadOutcome stopped = run("s3cret", "http://127.0.0.1/cb", backend.port(), posted);
        stopper.join();
        EXPECT_EQ(stopped.kind, K::StoredNotConfirmed) << stopped.detail;
        EXPECT_EQ(stopped.detail, "运行已停止, 确认未完成");
        EXPECT_FALSE(backend.released()) << "the stop ended the wait, not the peer";
    }
}

// The backend is down and the user pauses for longer than the outage limit:
// no confirmation goes out while paused, the pause is not counted, and the
// file is confirmed once the backend answers after the resume.
TEST_F(AliUploadResumeTest, APausedConfirmationWaitsAndItsPauseIsNotCountedAgainstTheOutage) {
    CallbackListener listener(2); // two sendings unanswered, the third accepted
    // A clock of the test's own, moved only by the pause hook below. The outage would end after 30
    // of its seconds and the pause lasts 60, so counting the pause would end the run unconfirmed.
    auto now = std::chrono::steady_clock::time_point{};
    outage_ = Outage(std::chrono::seconds(30), [&] { return now; });
    // Paused once the first sending went unanswered, for a minute of the
    // outage's clock.
    int asked = 0;
    std::size_t sentWhilePaused = 0;
    paused_ = [&] {
        // False until the first sending has arrived, then true 60 times, then false for good. With
        // a pause slice of one millisecond, the minute on the test's clock passes in a fraction of
        // a real second.
        if (listener.lines().empty() || asked == 60) return false;
        ++asked;
        now += std::chrono::seconds(1);
        // Keeps the highest number of sendings seen during the pause; it stays at 1 if the second
        // one waits for the resume.
        sentWhilePaused = std::max(sentWhilePaused, listener.lines().size());
        return true;
    };
    std::vector<std::string> posted;
    const UploadOutcome r = run("s3cret", "http://127.0.0.1/cb", listener.port(), posted);
    EXPECT_EQ(r.kind, UploadOutcome::Kind::Confirmed) << r.detail;
    EXPECT_EQ(asked, 60) << "the pause was waited out";
    EXPECT_EQ(sentWhilePaused, 1u) << "nothing sent while paused";
    EXPECT_EQ(listener.lines().size(), 3u);
}

} // namespace
} // namespace quevra::pipeline
