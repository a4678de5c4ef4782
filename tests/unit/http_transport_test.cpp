/*
 * Exercises get_simple, http_fetch and http::Handle over real loopback sockets, checking both the
 * bytes sent and what counts as an answer. RawServer accepts connections one at a time on its own
 * thread, stores the request head, lets a responder write raw bytes and then closes the socket.
 * Tests call the client on their own thread and afterwards read heads() and connections(). Because
 * a head is stored before its response is sent, it is already visible once the client has its
 * answer.
 */
#include "utils/http_transport.h"

#include <gtest/gtest.h>

#include "support/loopback_tcp.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quevra {
namespace {

// A loopback HTTP peer at the socket level: records each request head exactly
// as it arrived and answers with raw bytes, so the wire format is visible.
class RawServer {
  public:
    using Responder = std::function<void(test::tcp::Socket)>;

    // Listening starts before the thread does, so the port is ready for clients when the
    // constructor returns. The thread is started in the body, after all members are initialised,
    // because serve() uses ones declared after thread_.
    explicit RawServer(Responder respond) : respond_(std::move(respond)) {
        listen_fd_ = test::tcp::listen_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before the listening socket is stopped, so the loop ends whether the thread
    // is in accept or busy with a connection. The join must finish before the members go away, as
    // serve() still uses them.
    ~RawServer() {
        stop_ = true;
        test::tcp::stop(listen_fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, so a test can inspect it while the server keeps
    // appending.
    std::vector<std::string> heads() {
        std::lock_guard l(mu_);
        return heads_;
    }
    int connections() const { return connections_; }

    static void send_all(test::tcp::Socket fd, const std::string& s) { test::tcp::send_all(fd, s); }

  private:
    void serve() {
        while (!stop_ && listen_fd_ != test::tcp::kNoSocket) {
            const test::tcp::Socket fd = test::tcp::accept(listen_fd_);
            if (fd == test::tcp::kNoSocket) return;
            ++connections_;
            std::string head;
            char c;
            // Reads single bytes so that nothing after the blank line is consumed. It also stops
            // when the peer hangs up, in which case a partial head is recorded.
            while (head.find("\r\n\r\n") == std::string::npos && test::tcp::receive_byte(fd, c))
                head += c;
            {
                // The lock covers just the append; a slow responder does not block heads().
                std::lock_guard l(mu_);
                heads_.push_back(head);
            }
            respond_(fd);
            // Closing after the response marks the end of a body that has no length, and cuts
            // short one that promised more.
            test::tcp::close(fd);
        }
    }

    Responder respond_;
    test::tcp::Socket listen_fd_ = test::tcp::kNoSocket;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<std::string> heads_;
};

// The lambda owns a copy of the bytes, since the server uses them long after this call has
// returned.
RawServer::Responder reply(std::string raw) {
    return [raw](test::tcp::Socket fd) { RawServer::send_all(fd, raw); };
}

TEST(GetSimple, SendsAbsoluteTargetHostWithoutPortAndIdentityEncoding) {
    RawServer server(
        reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"));
    EXPECT_EQ(get_simple("127.0.0.1", server.port(), "/vendra/a.json", "x=1&y=%E4"), "hello");
    EXPECT_EQ(get_simple("127.0.0.1", server.port(), "/p", ""), "hello");

    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0], "GET http://127.0.0.1/vendra/a.json?x=1&y=%E4 HTTP/1.1\r\n"
                        "Host: 127.0.0.1\r\n"
                        "Accept-Encoding: identity\r\n\r\n");
    EXPECT_EQ(heads[1].substr(0, heads[1].find("\r\n")), "GET http://127.0.0.1/p? HTTP/1.1")
        << "the '?' stays even without fields";
    EXPECT_EQ(server.connections(), 2) << "every request opens its own connection";
}

// The status does not affect the result here, and framing is stripped: chunks of 3 and 2 bytes,
// abc and de, come back as abcde.
TEST(GetSimple, BodyIsReturnedWhateverTheStatusAndFraming) {
    const struct {
        const char* name;
        std::string raw;
        std::string body;
    } cases[] = {
        {"404 page",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
         "13\r\n\r\n<h1>404</h1>\n",
         "<h1>404</h1>\n"},
        {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nerr", "err"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "abcde"},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "all of it"},
    };
    for (const auto& c : cases) {
        RawServer server(reply(c.raw));
        EXPECT_EQ(get_simple("127.0.0.1", server.port(), "/x", ""), c.body) << c.name;
    }
}

TEST(GetSimple, EmptyAnswerIsDistinctFromNoAnswer) {
    RawServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const Answer a = get_simple("127.0.0.1", server.port(), "/x", "");
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->empty());
}

TEST(GetSimple, FailuresAreNoAnswerWithADiagnosticButNoQuery) {
    int refused_port = 0;
    {
        // A server that is created and destroyed at once leaves a port number with no listener
        // behind it, so connecting is refused.
        RawServer gone(reply(""));
        refused_port = gone.port();
    }
    // Promises 100 bytes, sends 10, then closes.
    RawServer cut(reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"));
    RawServer garbage(reply("this is not http\r\n\r\n"));
    // Announces 20,000,000 bytes and offers 20 blocks of 1 MiB, 20,971,520 in all, so the size
    // limit is what ends this transfer rather than a short body.
    RawServer huge([](test::tcp::Socket fd) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\n\r\n");
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 20; ++i)
            RawServer::send_all(fd, block);
    });
    const struct {
        const char* name;
        std::string host;
        int port;
    } cases[] = {
        {"refused", "127.0.0.1", refused_port},
        {"cut short", "127.0.0.1", cut.port()},
        {"not HTTP", "127.0.0.1", garbage.port()},
        {"too large", "127.0.0.1", huge.port()},
        {"no host", "", cut.port()},
        {"unresolvable", "no-such-host.invalid", 80},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        // The query carries two recognisable markers, so a leak into the diagnostic shows up as
        // plain text. Capture wraps this one call because GoogleTest allows a single stdout
        // capture at a time.
        const Answer a = get_simple(c.host, c.port, "/sel", "code=SECRET123&sign=SIGNATURE9");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(a.has_value()) << c.name;
        EXPECT_NE(out.find("get_simple"), std::string::npos) << c.name << ": one diagnostic line";
        EXPECT_EQ(out.find("SECRET123"), std::string::npos) << c.name;
        EXPECT_EQ(out.find("SIGNATURE9"), std::string::npos) << c.name;
    }
}

// Unlike get_simple, http_fetch turns a 404 into an error naming the status. The redirect points
// to a second server on another port, so following it takes a new connection.
TEST(HttpFetch, FollowsRedirectsAndRefusesErrorStatuses) {
    RawServer target(reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nPNG"));
    RawServer redirect(
        reply("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(target.port()) +
              "/pic.png\r\nContent-Length: 0\r\n\r\n"));
    RawServer missing(reply("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"));
    EXPECT_EQ(http_fetch("http://127.0.0.1:" + std::to_string(redirect.port()) + "/c").value(),
              "PNG");
    auto bad = http_fetch("http://127.0.0.1:" + std::to_string(missing.port()) + "/c");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("404"), std::string::npos);
    EXPECT_FALSE(http_fetch("file:///etc/passwd")) << "only http and https";
}

TEST(HttpHandle, KeepsAnyStatusWithLowerCaseHeadersAndCapsTheBody) {
    RawServer refusal(reply("HTTP/1.1 403 Forbidden\r\nX-Oss-Request-Id: R1\r\n"
                            "Content-Length: 7\r\n\r\ndenied!"));
    http::Handle handle;
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(refusal.port()) + "/k";
    request.headers = {"X-Test: yes"};
    auto answer = handle.perform(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, "denied!");
    // The server sent X-Oss-Request-Id; the lookup uses the lower-case name.
    EXPECT_EQ(answer->header("x-oss-request-id").value_or(""), "R1");
    EXPECT_NE(refusal.heads().at(0).find("X-Test: yes\r\n"), std::string::npos);

    // The same handle again, now with a body cap below the answer's size.
    request.maxAnswerBytes = 6;
    auto capped = handle.perform(request);
    // The body is 7 bytes against a cap of 6, and the result is an error, not a truncated body.
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().find("larger than 6 bytes"), std::string::npos) << capped.error();
}

} // namespace
} // namespace quevra
