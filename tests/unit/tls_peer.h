#pragma once
// A TLS peer on 127.0.0.1 for the transport's HTTPS tests: certificates made
// at run time with OpenSSL's API (no openssl command, so the tests run under
// Wine too) and a small HTTP/1.1 server over OpenSSL that answers with the
// raw bytes a test gives, so the framing and the connection's end are the
// test's choice.

#include "support/loopback_tcp.h"

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quevra::test {

// A key and its certificate: a certificate authority, or a server's
// certificate that one issued.
class TlsIdentity {
  public:
    // A self-signed certificate authority.
    static TlsIdentity authority(const std::string& commonName);
    // A server certificate for `names` ("DNS:host", "IP:127.0.0.1", comma
    // separated), issued by `issuer`, valid from `validFrom` to `validTo`
    // (relative to now).
    static TlsIdentity server(const TlsIdentity& issuer, const std::string& names,
                              std::chrono::hours validFrom = std::chrono::hours(-1),
                              std::chrono::hours validTo = std::chrono::hours(24));

    // The certificate in PEM form, as a trust file holds it.
    std::string certificatePem() const;

    EVP_PKEY* key() const { return key_.get(); }
    X509* certificate() const { return certificate_.get(); }

  private:
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> certificate_;
};

// One request as the server read it.
struct TlsExchange {
    std::string method;
    std::string target;
    std::string body;
};

// What the server sends back: the bytes after the request, and how the
// connection goes on.
struct TlsAnswer {
    enum class Then {
        keepOpen,      // wait for the next request on the connection
        closeNotify,   // TLS close_notify, then the connection's end
        cutWithoutTls, // the TCP connection's end without close_notify
    };
    std::string raw;
    Then then = Then::keepOpen;
};

// Serves each connection on a thread of its own until it goes.
class TlsServer {
  public:
    using Responder = std::function<TlsAnswer(const TlsExchange&)>;

    TlsServer(const TlsIdentity& identity, Responder respond);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::vector<TlsExchange> exchanges() const;
    int handshakes() const { return handshakes_; }

  private:
    void serve();
    void serveConnection(tcp::Socket fd);
    void converse(tcp::Socket fd);

    struct Context;
    std::unique_ptr<Context> context_;
    Responder respond_;
    tcp::Socket listener_ = tcp::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> handshakes_{0};
    mutable std::mutex mu_;
    std::vector<TlsExchange> exchanges_;
    std::vector<tcp::Socket> open_;        // connections not closed yet
    std::vector<std::thread> connections_; // joined when the server goes
    std::thread thread_;
};

} // namespace quevra::test
