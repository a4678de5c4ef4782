/*
 * Makes certificates in memory and runs a small HTTPS server on the loopback. The constructor
 * loads an identity into a TLS context, listens, and starts a thread that accepts connections and
 * gives each its own thread. That thread shakes hands, then reads a request, records it, asks the
 * responder and writes the raw answer, until the answer or the client ends the connection. One
 * mutex guards the recorded requests and the list of open sockets. The destructor depends on its
 * order: stop accepting, end the open connections, then join their threads.
 */
#include "tls_peer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace quevra::test {

namespace {

std::shared_ptr<EVP_PKEY> new_key() {
    // P-256: a key in a millisecond, where RSA would take the tests' time.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) throw std::runtime_error("cannot make a test key");
    // Copies of an identity share this key, and the last one frees it.
    return {key, EVP_PKEY_free};
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names both certificates because values such as "hash" and "keyid" are worked out
    // from them, not from the text. The subject's public key must therefore be set before this is
    // called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    // X509_add_ext stores a copy, so the extension is freed here on both paths; freeing null does
    // nothing.
    if (!ext || X509_add_ext(cert, ext, -1) != 1) {
        X509_EXTENSION_free(ext);
        throw std::runtime_error("cannot add the test certificate's extension " + value);
    }
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`; `issuer` null: self-signed.
std::shared_ptr<X509> new_certificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                                      long fromSeconds, long toSeconds) {
    // Certificates of one issuer must differ in their serial numbers, so the counter is shared by
    // all calls.
    static std::atomic<long> serial{1};
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    X509* x = cert.get();
    if (!x) throw std::runtime_error("cannot make a test certificate");
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Both times are offsets from now in seconds; a negative one lies in the past.
    X509_gmtime_adj(X509_getm_notBefore(x), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), toSeconds);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // A verifier finds the issuer by this name. For a self-signed certificate it is the
    // certificate's own name, so the common name has to be in place first.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

// Must come last, since the signature covers the extensions too. X509_sign returns the signature's
// size, so success is any positive number.
void sign(X509* cert, EVP_PKEY* key) {
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign the test certificate");
}

std::string lower(std::string text) {
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Bytes up to the end of a request's head and its Content-Length body;
// nullopt once the client has ended the connection.
std::optional<TlsExchange> read_request(SSL* ssl, std::string& buffer) {
    auto fill = [&] {
        char chunk[16384];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    // One read may end inside the head or run past it, so the whole buffer is searched again after
    // each.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    // The head keeps the line end of its last field, while all four bytes of the blank line leave
    // the buffer.
    const std::string head = buffer.substr(0, headEnd + 2);
    buffer.erase(0, headEnd + 4);

    TlsExchange exchange;
    const std::size_t space = head.find(' ');
    exchange.method = head.substr(0, space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is 6 - 3 - 1 = 2 characters
    // long.
    exchange.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    std::size_t length = 0;
    const std::string lowerHead = lower(head);
    // The leading line break makes the name match only at the start of a line. The pattern has 17
    // characters, so the number begins 17 further on; without the field the body is empty.
    const std::size_t field = lowerHead.find("\r\ncontent-length:");
    if (field != std::string::npos) length = std::stoul(head.substr(field + 17));
    while (buffer.size() < length)
        if (!fill()) return std::nullopt;
    exchange.body = buffer.substr(0, length);
    // Bytes past the body stay in the caller's buffer, as they belong to the next request on the
    // connection.
    buffer.erase(0, length);
    return exchange;
}

bool write_all(SSL* ssl, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // SSL_write takes its length as an int, so one call is given at most 1 MiB, and the loop
        // goes on from what was written.
        const int n =
            SSL_write(ssl, bytes.data() + done,
                      static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

TlsIdentity TlsIdentity::authority(const std::string& commonName) {
    TlsIdentity id;
    id.key_ = new_key();
    id.certificate_ = new_certificate(id.key_.get(), commonName, nullptr, -3600, 86400);
    X509* x = id.certificate_.get();
    add_extension(x, x, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    // server() refers to this identifier through "keyid", so the authority has to carry it.
    add_extension(x, x, NID_subject_key_identifier, "hash");
    sign(x, id.key_.get());
    return id;
}

TlsIdentity TlsIdentity::server(const TlsIdentity& issuer, const std::string& names,
                                std::chrono::hours validFrom, std::chrono::hours validTo) {
    TlsIdentity id;
    id.key_ = new_key();
    const std::string first =
        names.substr(names.find(':') + 1, names.find(',') - names.find(':') - 1);
    id.certificate_ = new_certificate(id.key_.get(), first, issuer.certificate(),
                                      static_cast<long>(std::chrono::seconds(validFrom).count()),
                                      static_cast<long>(std::chrono::seconds(validTo).count()));
    X509* x = id.certificate_.get();
    add_extension(x, issuer.certificate(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, issuer.certificate(), NID_key_usage, "critical,digitalSignature");
    add_extension(x, issuer.certificate(), NID_ext_key_usage, "serverAuth");
    add_extension(x, issuer.certificate(), NID_subject_alt_name, names);
    add_extension(x, issuer.certificate(), NID_authority_key_identifier, "keyid");
    sign(x, issuer.key());
    return id;
}

std::string TlsIdentity::certificatePem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), certificate_.get()) != 1)
        throw std::runtime_error("cannot write the test certificate");
    char* data = nullptr;
    // The memory still belongs to the BIO, so it is copied before `out` frees it.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

struct TlsServer::Context {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ssl{nullptr, SSL_CTX_free};
};

TlsServer::TlsServer(const TlsIdentity& identity, Responder respond)
    : context_(std::make_unique<Context>()), respond_(std::move(respond)) {
    context_->ssl.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_->ssl ||
        SSL_CTX_use_certificate(context_->ssl.get(), identity.certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context_->ssl.get(), identity.key()) != 1)
        throw std::runtime_error("cannot set up the test TLS server");
    listener_ = tcp::listen_loopback(port_);
    if (listener_ == tcp::kNoSocket) throw std::runtime_error("no loopback socket to listen on");
    // Started last, when the context and listener it uses are ready; a client may connect as soon
    // as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
    // Set before the listener stops, so that a connection accepted in between is closed by serve()
    // and gets no thread. Once thread_ is joined, connections_ can no longer grow.
    stopping_ = true;
    tcp::stop(listener_);
    thread_.join();
    {
        // A client that kept its connection open must not hold the joins.
        std::lock_guard lock(mu_);
        for (const tcp::Socket fd : open_)
            tcp::end_both_ways(fd);
    }
    // The lock must be released by now, because each connection's thread takes it to remove its
    // socket before it ends.
    for (auto& connection : connections_)
        connection.join();
}

std::vector<TlsExchange> TlsServer::exchanges() const {
    std::lock_guard lock(mu_);
    return exchanges_;
}

void TlsServer::serve() {
    while (true) {
        const tcp::Socket fd = tcp::accept(listener_);
        if (fd == tcp::kNoSocket) return;
        std::lock_guard lock(mu_);
        if (stopping_) {
            tcp::close(fd);
            return;
        }
        // Listed before its thread starts: the destructor can then reach it, and serveConnection()
        // is sure to find it when it erases it.
        open_.push_back(fd);
        connections_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

void TlsServer::serveConnection(tcp::Socket fd) {
    tcp::hold_pipe_signal_in_this_thread();
    converse(fd);
    {
        std::lock_guard lock(mu_);
        // The socket leaves the list before it is closed. Its number may be reused after that, and
        // the destructor would then end some other connection.
        open_.erase(std::find(open_.begin(), open_.end(), fd));
    }
    tcp::close(fd);
}

void TlsServer::converse(tcp::Socket fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_->ssl.get()), SSL_free);
    // OpenSSL names a Windows socket by an int as well.
    if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(fd)) != 1) return;
    if (SSL_accept(ssl.get()) != 1) return; // the client refused us, or went
    // Counts connections, not requests: several exchanges on one kept-open connection add one.
    ++handshakes_;
    std::string buffer;
    while (auto request = read_request(ssl.get(), buffer)) {
        {
            // Recorded before the answer, so a request is listed even if its answer never gets
            // out. The lock is gone before respond_ runs, which may happen on several threads at
            // once.
            std::lock_guard lock(mu_);
            exchanges_.push_back(*request);
        }
        const TlsAnswer answer = respond_(*request);
        if (!write_all(ssl.get(), answer.raw)) return;
        if (answer.then == TlsAnswer::Then::closeNotify) {
            SSL_shutdown(ssl.get());
            return;
        }
        // SSL_free sends no close_notify, so the client sees just the TCP connection end.
        if (answer.then == TlsAnswer::Then::cutWithoutTls) return;
    }
}

} // namespace quevra::test
