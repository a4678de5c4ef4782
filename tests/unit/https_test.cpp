// The transport over TLS, against a loopback server whose certificates the
// test makes: answers arrive whole however they are framed, a kept connection
// serves the next request, a cut answer is an error, and a peer that cannot
// be verified is refused before any request reaches it.
#include "utils/http.h"

#include "support/temp_folder.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quevra {
namespace {

using test::TlsAnswer;
using test::TlsExchange;
using test::TlsIdentity;
using test::TlsServer;

// Every request of these tests must end well within this: an answer whose
// connection end is never seen (as once with Wine's Schannel) makes curl wait
// for its time limit, which then fails the test instead of holding it.
constexpr std::chrono::seconds kPrompt{20};

// The name the certificates are made for; requests reach it on 127.0.0.1.
constexpr const char* kHost = "uploads.quevra.test";
// Subject alternative names in OpenSSL's notation. This one omits the address, so a certificate
// made with it must fail when the URL names 127.0.0.1.
constexpr const char* kHostName = "DNS:uploads.quevra.test";
constexpr const char* kHostNameAndAddress = "DNS:uploads.quevra.test,IP:127.0.0.1";

// Holds what the TLS tests share: an authority and a server identity made once for the suite, plus
// a folder and trust file made anew for each test. request() ties them together, giving a request
// that trusts the test authority and goes to a local TlsServer.
class Https : public testing::Test {
  protected:
    // The authority comes first because it issues the server's certificate.
    static void SetUpTestSuite() {
        authority_ = new TlsIdentity(TlsIdentity::authority("Quevra Test Authority"));
        server_ = new TlsIdentity(TlsIdentity::server(*authority_, kHostNameAndAddress));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete authority_;
    }

    // Written for each test, since GoogleTest builds a new fixture object, and with it a new
    // folder_, every time.
    void SetUp() override { trustFile_ = write_pem("trust.pem", *authority_); }

    std::string write_pem(const std::string& name, const TlsIdentity& identity) const {
        const auto file = folder_ / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed to a client. Binary mode keeps line endings as they are on
        // Windows.
        std::ofstream(file, std::ios::binary) << identity.certificatePem();
        return file.string();
    }

    // A request to kHost at the server's port, trusting the test authority.
    http::Request request(const TlsServer& server, const std::string& method = "GET",
                          std::string_view body = {}) const {
        http::Request r;
        r.method = method;
        // The URL carries the host name the certificate must match, while connectTo sends the
        // connection to loopback; the name itself needs no DNS entry.
        r.url = "https://" + std::string(kHost) + ":" + std::to_string(server.port()) + "/obj?x=1";
        r.connectTo = "127.0.0.1";
        // Passed in as a view: callers keep the bytes alive until perform() has returned.
        r.body = body;
        r.caFile = trustFile_;
        r.limits.connectSeconds = kPrompt.count();
        r.limits.total = kPrompt;
        return r;
    }

    static TlsIdentity* authority_;
    static TlsIdentity* server_;
    test::TempFolder folder_{"quevra-https"};
    std::string trustFile_;
};

TlsIdentity* Https::authority_ = nullptr;
TlsIdentity* Https::server_ = nullptr;

// Sends the same bytes whatever was asked. With the default keepOpen the raw answer must carry its
// own length or chunked framing, or the client would wait for the time limit.
TlsServer::Responder answer(std::string raw, TlsAnswer::Then then = TlsAnswer::Then::keepOpen) {
    return [raw, then](const TlsExchange&) { return TlsAnswer{raw, then}; };
}

// The request's own body back, with Content-Length or until the end.
TlsServer::Responder echo(int status, TlsAnswer::Then then) {
    return [status, then](const TlsExchange& e) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " Echo\r\n";
        // A connection that stays open needs Content-Length to mark the body's end; otherwise the
        // close marks it.
        head += then == TlsAnswer::Then::keepOpen
                    ? "Content-Length: " + std::to_string(e.body.size()) + "\r\n\r\n"
                    : "Connection: close\r\n\r\n";
        return TlsAnswer{head + e.body, then};
    };
}

// Bytes no framing or record boundary could pass off as another's.
std::string pattern(std::size_t size) {
    // Depends on the size alone, so both sides of a comparison can be rebuilt. The first bytes are
    // 0x00, 0xDD, 0xBB: for i = 1, 7919 >> 3 is 989, whose low byte is 221.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

TEST_F(Https, AnswersArriveWholeHoweverTheyAreFramed) {
    // The odd sizes avoid multiples of the 16 KiB TLS record limit: this body fills 192 full
    // records and leaves 17 bytes, the part below fills 64 and leaves 5. A lost tail would show.
    const std::string big = pattern(3 * 1024 * 1024 + 17);
    const std::string part = pattern(1024 * 1024 + 5);
    const std::string form = "a=1&b=" + std::string(300, 'z');
    const struct {
        const char* name;
        std::string method;
        std::string body;
        TlsServer::Responder respond;
        long status;
        std::string answer;
    } cases[] = {
        {"GET, Content-Length", "GET", "",
         answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 200, "hello"},
        {"GET, chunked", "GET", "",
         answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
         200, "abcde"},
        {"GET, until the connection's end", "GET", "",
         answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, TlsAnswer::Then::closeNotify),
         200, big},
        {"GET, 404 with a body", "GET", "",
         answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNoSuchKey"), 404, "NoSuchKey"},
        {"PUT of a part", "PUT", part, echo(200, TlsAnswer::Then::keepOpen), 200, part},
        {"POST, answered until the end", "POST", form, echo(201, TlsAnswer::Then::closeNotify), 201,
         form},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the exchanges counted below belong to that case alone.
        TlsServer server(*server_, c.respond);
        auto got = http::perform(request(server, c.method, c.body));
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->status, c.status) << c.name;
        EXPECT_EQ(got->body.size(), c.answer.size()) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary; the
        // size check above gives the useful number.
        EXPECT_TRUE(got->body == c.answer) << c.name;

        const auto seen = server.exchanges();
        // Guards seen[0], and shows that the request was sent once, with no repeat.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].method, c.method) << c.name;
        EXPECT_EQ(seen[0].target, "/obj?x=1") << c.name;
        EXPECT_EQ(seen[0].body.size(), c.body.size()) << c.name;
        EXPECT_TRUE(seen[0].body == c.body) << c.name;
    }
}

TEST_F(Https, AHandleKeepsItsConnectionUnlessAFreshOneIsAsked) {
    TlsServer server(*server_, answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    http::Handle handle;
    for (int i = 0; i < 3; ++i) {
        auto got = handle.perform(request(server));
        ASSERT_TRUE(got) << i << ": " << got.error();
        EXPECT_EQ(got->body, "ok");
    }
    // Three requests and one handshake: the second and third went over the connection the first
    // one opened.
    EXPECT_EQ(server.handshakes(), 1);

    auto fresh = request(server);
    fresh.freshConnection = true;
    auto got = handle.perform(fresh);
    ASSERT_TRUE(got) << got.error();
    // freshConnection forces a second handshake although the kept connection is still open. The
    // total of four exchanges, three plus one, shows that no request was repeated.
    EXPECT_EQ(server.handshakes(), 2);
    EXPECT_EQ(server.exchanges().size(), 4u);
}

// An attacker on the path can end the TCP connection at any byte; only
// TLS's own close says an answer without a length is complete.
TEST_F(Https, AnAnswerCutShortIsAnError) {
    // The first case ends TCP without a TLS close. The other two close TLS properly, so the error
    // has to come from HTTP framing: 10 bytes of a promised 100, and a chunked body that lacks its
    // final zero-size chunk.
    const struct {
        const char* name;
        TlsServer::Responder respond;
    } cases[] = {
        {"until the end, without close_notify",
         answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nthe first half",
                TlsAnswer::Then::cutWithoutTls)},
        {"shorter than its Content-Length",
         answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b",
                TlsAnswer::Then::closeNotify)},
        {"chunked, without the last chunk",
         answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
                TlsAnswer::Then::closeNotify)},
    };
    for (const auto& c : cases) {
        TlsServer server(*server_, c.respond);
        auto got = http::perform(request(server));
        // The message reads got->body, which is valid because it is evaluated only when the check
        // fails, that is when there is an answer.
        EXPECT_FALSE(got) << c.name << ": took " << got->body.size() << " bytes as whole";
        // The request did arrive, so the failure lies in the answer, and it was not quietly sent
        // again.
        EXPECT_EQ(server.exchanges().size(), 1u) << c.name;
    }
}

TEST_F(Https, OnlyAPeerWithAValidCertificateForTheHostGetsTheRequest) {
    const TlsIdentity stranger = TlsIdentity::authority("Somebody Else's Authority");
    const std::string strangerFile = write_pem("stranger.pem", stranger);
    // The two offsets bound the validity period relative to now: it ended 24 hours ago here and
    // starts in 24 hours for the next one. A day's margin keeps small clock differences from
    // changing the outcome.
    const TlsIdentity expired = TlsIdentity::server(*authority_, kHostName, std::chrono::hours(-48),
                                                    std::chrono::hours(-24));
    const TlsIdentity notYet =
        TlsIdentity::server(*authority_, kHostName, std::chrono::hours(24), std::chrono::hours(48));
    // Right issuer and valid dates, so the name is the sole reason to refuse it.
    const TlsIdentity otherHost = TlsIdentity::server(*authority_, "DNS:other.quevra.test");
    const TlsIdentity nameOnly = TlsIdentity::server(*authority_, kHostName);
    // Right name and dates, but issued by the authority that the request does not trust.
    const TlsIdentity byStranger = TlsIdentity::server(stranger, kHostName);

    enum class Trust { testAuthority, stranger, system };
    const struct {
        const char* name;
        // A reference, so the identities must outlive the table; they are locals declared above it
        // or belong to the suite.
        const TlsIdentity& identity;
        Trust trust;
        bool byAddress; // https://127.0.0.1:port instead of the host name
        bool accepted;
    } cases[] = {
        {"valid, by name", *server_, Trust::testAuthority, false, true},
        {"valid, by the address it names", *server_, Trust::testAuthority, true, true},
        {"issued by an authority nobody trusts", *server_, Trust::system, false, false},
        {"trust in another authority only", *server_, Trust::stranger, false, false},
        {"issued by that other authority", byStranger, Trust::testAuthority, false, false},
        {"expired", expired, Trust::testAuthority, false, false},
        {"not valid yet", notYet, Trust::testAuthority, false, false},
        {"for another host name", otherHost, Trust::testAuthority, false, false},
        {"for the name, reached by address", nameOnly, Trust::testAuthority, true, false},
    };
    for (const auto& c : cases) {
        TlsServer server(c.identity, answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"));
        auto r = request(server);
        if (c.byAddress) {
            r.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/obj?x=1";
            // Without clearing this the request would still be redirected; now the address in the
            // URL is both where it connects and what the certificate must name.
            r.connectTo.clear();
        }
        r.caFile = c.trust == Trust::testAuthority ? trustFile_
                   : c.trust == Trust::stranger    ? strangerFile
                                                   : "";
        auto got = http::perform(r);
        if (c.accepted) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(got->body, "secret") << c.name;
            EXPECT_EQ(server.exchanges().size(), 1u) << c.name;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        // Requires the error to speak of the certificate, so a timeout or a refused connection
        // cannot pass for a failed verification.
        EXPECT_NE(got.error().find("certificate"), std::string::npos)
            << c.name << ": " << got.error();
        // Verification happens during the handshake, before any HTTP is sent, so a refused peer
        // must have seen no request.
        EXPECT_TRUE(server.exchanges().empty()) << c.name << ": the request went out";
    }
}

} // namespace
} // namespace quevra
