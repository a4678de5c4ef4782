/*
 * Answers object-store requests over HTTP: single and multipart uploads, downloads, part listings
 * and aborts, with switchable faults and a log of what came in. A request's raw target is resolved
 * to bucket, key and query, its signature and bucket are checked, and then a handler for its
 * method works on the store and writes headers or XML. Upload bodies are streamed to a segment
 * file while their digests are computed, and the store takes the file over only once the checks
 * pass. Handlers may run on several threads, so records and fault switches have a mutex each.
 * Paths under "/-/" steer the service itself and skip the signature check.
 */
#include "oss_service.h"

#include "base/text.h"
#include "crc64_ecma.h"
#include "oss_auth.h"
#include "xml_text.h"

#include "utils/json.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace quevra::standin {

namespace fs = std::filesystem;

namespace {

// 5 GiB, applied to each upload body, part or whole object. The ULL suffix matters: the product,
// 5368709120, does not fit a 32-bit int.
constexpr std::uint64_t kMaxObjectSize = 5ULL * 1024 * 1024 * 1024;

// Value of one hex digit in either case, or -1 for any other character, which percent_decode uses
// to tell a real escape from a stray "%".
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX only: in OSS paths and in our clients' queries "+" is a plus.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist and be hex, otherwise the "%" is copied as it stands: "%2F"
        // becomes "/", while "%2" and "%zz" stay unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Tries the text as IPv4, then as IPv6; 16 bytes hold the larger of the two results. IPv6 brackets
// must already be gone, which host_name sees to.
bool is_ip_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A request's address after resolve() has split and decoded it. The signature check, the handlers
// and the control routes all work from this form.
struct Target {
    std::string bucket;
    std::string key;
    bool virtualHosted = false;
    std::string path; // decoded, as sent
    // Decoded, in order; a name without "=" has an empty value.
    std::vector<std::pair<std::string, std::string>> query;

    // Returns the first value under the name, or null when it is absent. A parameter without a
    // value gives a pointer to an empty string, so "uploads" can be told from no parameter at all.
    // The pointer lives as long as this Target.
    const std::string* param(const std::string& name) const {
        for (const auto& q : query)
            if (q.first == name) return &q.second;
        return nullptr;
    }
};

std::string base64(const unsigned char* bytes, std::size_t n) {
    // Every 3 bytes, or a rest of them, give 4 characters: a 16-byte MD5 needs 4 * (18 / 3) = 24.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((n + 2) / 3), '\0');
    const int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// The Host header's name, lower case, without port or IPv6 brackets.
std::string host_name(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    // "[::1]:8080" gives "::1". Brackets are handled first because the search for a port below
    // would cut at a colon inside the address.
    if (!host.empty() && host.front() == '[')
        return ascii_lower(host.substr(1, host.find(']') - 1));
    if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
    return ascii_lower(host);
}

// One fault set for a part number. A non-zero status lets the whole body arrive and then refuses
// it; drop breaks the transfer off once dropAfter bytes are reached. Only a positive times counts
// down.
struct PartFault {
    int status = 0;              // fail with this status
    std::uint64_t dropAfter = 0; // or cut the connection after this many bytes
    bool drop = false;
    long times = -1; // -1: always
};

// The switches set through onFaults, keyed by part number where they concern parts. Guarded by
// Impl::faultMu.
struct Faults {
    std::map<int, PartFault> parts;
    long delayMs = 0;
    bool badCrc = false;
    bool expired = false;
};

// Computes MD5 and CRC-64 in one pass over data that comes in pieces, so an upload need not be
// held in memory. Call update for the pieces in order, then finish once, since it closes the MD5
// context.
class Digest {
  public:
    Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    void update(const char* d, std::size_t n) {
        EVP_DigestUpdate(ctx_, d, n);
        // The running CRC is fed back in as the start value, so the result does not depend on how
        // the body was cut into pieces.
        crc_ = crc64_ecma(crc_, d, n);
    }
    void finish(ReceivedBody& body) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, md, &len);
        static constexpr char kHex[] = "0123456789ABCDEF";
        body.md5Hex.clear();
        for (unsigned i = 0; i < len; ++i) {
            // High four bits first: the byte 0x3A becomes "3A". The hex is upper case.
            body.md5Hex += kHex[md[i] >> 4];
            body.md5Hex += kHex[md[i] & 0xF];
        }
        body.md5Base64 = base64(md, len);
        body.crc64 = crc_;
    }

  private:
    EVP_MD_CTX* ctx_;
    std::uint64_t crc_ = 0;
};

} // namespace

// Reads the part list of a completion request. A wrong root, a missing number or one that is not
// wholly an integer gives nullopt. Number range, order and an empty list are not judged here; the
// list goes to the store as it was sent.
std::optional<std::vector<OssStore::CompleteRequestPart>>
complete_request_parts(std::string_view body) {
    const auto doc = parse_xml(body);
    if (!doc || doc->name != "CompleteMultipartUpload") return std::nullopt;
    std::vector<OssStore::CompleteRequestPart> parts;
    for (const XmlElement& part : doc->children) {
        // Other child elements are skipped rather than refused.
        if (part.name != "Part") continue;
        const XmlElement* number = part.child("PartNumber");
        if (!number) return std::nullopt;
        const std::string_view digits = trim(number->text);
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole text must be used up: "7" passes, while "7x" and an empty element make the
        // entire request malformed.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        // A missing ETag is passed on as an empty string, leaving the decision about it to the
        // store.
        const XmlElement* etag = part.child("ETag");
        parts.push_back({n, etag ? etag->text : std::string()});
    }
    return parts;
}

// Declared ahead of Impl because control() calls it, while its body needs Impl complete.
std::string OssServiceRecordsJson(const OssService::Impl& impl);

// The state and handlers behind OssService. recMu guards records and faultMu guards faults; the
// two counters are atomic and need no lock. opt must stay declared before store, whose folder is
// built from it. creds is a reference, so the lookup must outlive the service.
struct OssService::Impl {
    OssServiceOptions opt;
    CredentialLookup& creds;
    OssStore store;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    mutable std::mutex recMu;
    std::vector<RequestRecord> records;
    std::atomic<std::uint64_t> seq{0};
    std::atomic<std::uint64_t> requestIds{0};
    std::mutex faultMu;
    Faults faults;

    Impl(OssServiceOptions o, CredentialLookup& c)
        : opt(std::move(o)), creds(c), store(opt.dataFolder / opt.bucket) {}

    // Microseconds since the service was built, on the steady clock, so that changes to the system
    // time cannot bend the recorded durations.
    std::int64_t nowUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    }

    // Appends the request's record when the handler ends, however it ends.
    struct Recorder {
        // Constructed first in each handler, so refused requests are recorded too, with whatever
        // fields were filled in by then. Numbers are given at the start and records are appended
        // at the end, so overlapping requests can stand in the list out of seq order.
        Impl& impl;
        RequestRecord rec;
        const httplib::Response& res;
        Recorder(Impl& i, const httplib::Request& req, const httplib::Response& r)
            : impl(i), res(r) {
            rec.seq = ++impl.seq;
            rec.method = req.method;
            rec.clientPort = req.remote_port;
            rec.startUs = impl.nowUs();
        }
        ~Recorder() {
            rec.endUs = impl.nowUs();
            // Zero means the handler set no status of its own, and the response's is taken. onPut
            // relies on this to record a dropped transfer as -1.
            if (rec.status == 0) rec.status = res.status;
            std::lock_guard lock(impl.recMu);
            impl.records.push_back(rec);
        }
    };

    // "5F" and a counter of 22 upper-case hex digits, 24 characters in all: the first is
    // 5F0000000000000000000001. The atomic increment keeps IDs distinct between threads.
    std::string requestId() {
        char buf[32];
        std::snprintf(buf, sizeof buf, "5F%022llX", static_cast<unsigned long long>(++requestIds));
        return buf;
    }

    // Turns a signature refusal into the error answer. Empty diagnostic fields are left out of the
    // XML; the rest are escaped because they can hold text from the request.
    void error(httplib::Response& res, const OssRefusal& r) {
        std::string extra;
        if (!r.stringToSign.empty())
            extra += "  <StringToSign>" + xml_escaped(r.stringToSign) + "</StringToSign>\n";
        if (!r.canonicalRequest.empty())
            extra +=
                "  <CanonicalRequest>" + xml_escaped(r.canonicalRequest) + "</CanonicalRequest>\n";
        if (!r.accessKeyId.empty())
            extra += "  <OSSAccessKeyId>" + xml_escaped(r.accessKeyId) + "</OSSAccessKeyId>\n";
        error(res, r.status, r.code, r.message, extra);
    }

    // Writes the status, headers and XML body of an error. code and extra go in unescaped, so code
    // must be a plain word and extra finished XML.
    void error(httplib::Response& res, int status, const std::string& code,
               const std::string& message, const std::string& extra = {}) {
        const std::string id = requestId();
        res.status = status;
        res.set_header("x-oss-request-id", id);
        res.set_header("x-oss-ec", "0000-00000000");
        res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code +
                            "</Code>\n  <Message>" + xml_escaped(message) +
                            "</Message>\n  <RequestId>" + id + "</RequestId>\n  <HostId>" +
                            xml_escaped(opt.bucket + "." +
                                        (opt.endpoint.empty() ? "localhost" : opt.endpoint)) +
                            "</HostId>\n" + extra + "</Error>\n",
                        "application/xml");
    }

    // Sets 200 and a new request ID. A handler that wants another success status has to set it
    // afterwards, as onDelete does.
    void ok_headers(httplib::Response& res) {
        res.status = 200;
        res.set_header("x-oss-request-id", requestId());
    }

    // Virtual-hosted when the Host names "<bucket>.<endpoint>"; path style
    // ("/<bucket>/<key>") for an IP literal, localhost, the bare endpoint or
    // a name without dots.
    bool virtualHosted(const std::string& host) const {
        // Any other dotted name counts as virtual-hosted, and its ending is not compared with the
        // endpoint.
        return !(host.empty() || host == "localhost" || is_ip_literal(host) ||
                 host == opt.endpoint || host.find('.') == std::string::npos);
    }

    // Works on the raw target so that parameter order and repeats survive for the signature. With
    // a path-style host, "/b/a%2Fc?uploads&partNumber=2" gives bucket "b", key "a/c" and the query
    // (uploads, ""), (partNumber, "2"). nullopt means that the path does not start with "/".
    std::optional<Target> resolve(const httplib::Request& req) const {
        const std::string host = host_name(req);
        const std::size_t q = req.target.find('?');
        Target t;
        t.path = percent_decode(std::string_view(req.target).substr(0, q));
        if (q != std::string::npos) {
            std::string_view rest = std::string_view(req.target).substr(q + 1);
            while (!rest.empty()) {
                const std::size_t amp = rest.find('&');
                // Split first, decode after: an escaped "&" or "=" inside a value must not act as
                // a separator. Only the first "=" divides, so "a=b=c" is "a" with the value "b=c";
                // empty items, as in "a&&b", are dropped.
                std::string_view item = rest.substr(0, amp);
                const std::size_t eq = item.find('=');
                if (!item.empty()) {
                    if (eq == std::string_view::npos)
                        t.query.emplace_back(percent_decode(item), std::string());
                    else
                        t.query.emplace_back(percent_decode(item.substr(0, eq)),
                                             percent_decode(item.substr(eq + 1)));
                }
                if (amp == std::string_view::npos) break;
                rest.remove_prefix(amp + 1);
            }
        }
        if (t.path.empty() || t.path.front() != '/') return std::nullopt;
        t.virtualHosted = virtualHosted(host);
        if (t.virtualHosted) {
            // The bucket is the host's first label, and the whole path after its leading slash is
            // the key.
            t.bucket = host.substr(0, host.find('.'));
            t.key = t.path.substr(1);
            return t;
        }
        const std::size_t slash = t.path.find('/', 1);
        // "/b" and "/b/" both give bucket "b" and an empty key; "/" gives an empty bucket.
        t.bucket = t.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        t.key = slash == std::string::npos ? std::string() : t.path.substr(slash + 1);
        return t;
    }

    // Rebuilds the request as the signature check expects it and, on refusal, writes the error
    // answer. The options are made afresh per call, so their default clock reading is the time of
    // this request.
    bool authorize(const httplib::Request& req, const Target& t, httplib::Response& res) {
        OssRequest in;
        in.method = req.method;
        for (const auto& [name, value] : req.headers) {
            const std::string n = ascii_lower(name);
            // httplib's own notes on the connection, never sent by a client.
            if (n == "remote_addr" || n == "remote_port" || n == "local_addr" || n == "local_port")
                continue;
            // emplace keeps the first value when a header name occurs more than once.
            in.headers.emplace(n, value);
        }
        in.bucket = t.bucket;
        in.key = t.key;
        in.query = t.query;
        OssAuthOptions o;
        o.region = opt.region;
        {
            // The switch is copied under the lock, which is released before the credentials are
            // looked up.
            std::lock_guard lock(faultMu);
            o.everyTokenExpired = faults.expired;
        }
        if (auto refused = check_oss_signature(in, creds, o)) {
            error(res, *refused);
            return false;
        }
        return true;
    }

    // Address, bucket and credentials: what every OSS request passes first.
    std::optional<Target> admit(const httplib::Request& req, httplib::Response& res,
                                RequestRecord& rec) {
        // When nullopt is returned the answer has already been written, and the caller must add
        // nothing to it.
        auto t = resolve(req);
        if (!t) {
            error(res, 400, "InvalidURI", "Cannot parse the request target.");
            return std::nullopt;
        }
        rec.key = t->key;
        // The signature is checked before the bucket, so a badly signed request for an unknown
        // bucket gets the signature refusal and not NoSuchBucket.
        if (!authorize(req, *t, res)) return std::nullopt;
        if (t->bucket != opt.bucket) {
            error(res, 404, "NoSuchBucket", "The specified bucket does not exist.");
            return std::nullopt;
        }
        long delay = 0;
        {
            // Only the read is locked. Sleeping with the lock held would make other requests, and
            // changes to the faults, wait for this one.
            std::lock_guard lock(faultMu);
            delay = faults.delayMs;
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return t;
    }

    // Hands out the fault set for a part and uses up one of its times. With times at 2 the first
    // call leaves 1, the second removes the entry but still returns the fault, and the third finds
    // nothing. The copy is taken before the erase for that reason.
    std::optional<PartFault> takePartFault(int number) {
        std::lock_guard lock(faultMu);
        auto it = faults.parts.find(number);
        if (it == faults.parts.end()) return std::nullopt;
        PartFault f = it->second;
        if (it->second.times > 0 && --it->second.times == 0) faults.parts.erase(it);
        return f;
    }

    // With bad_crc on, flips the lowest bit, so 10 is reported as 11. This touches the header
    // value alone; the store keeps the true checksum.
    std::uint64_t wholeCrc(std::uint64_t crc) {
        std::lock_guard lock(faultMu);
        return faults.badCrc ? crc ^ 1 : crc;
    }

    // Serves both PutObject and UploadPart. reader is null when the body is already in req. Checks
    // that need no body come first; after that, each return either hands the segment file to the
    // store or discards it.
    void onPut(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader* reader) {
        Recorder r(*this, req, res);
        // A refused upload's body is still read (and dropped): left in the
        // stream, it would be taken for the next request on the connection.
        const auto discard_body = [reader] {
            if (reader) (*reader)([](const char*, std::size_t) { return true; });
        };
        auto t = admit(req, res, r.rec);
        if (!t) {
            discard_body();
            return;
        }
        const auto* partParam = t->param("partNumber");
        const auto* uploadParam = t->param("uploadId");
        // Both parameters are needed; with just one of them the request is handled as a plain
        // PutObject.
        const bool isPart = partParam && uploadParam;
        r.rec.op = isPart ? "UploadPart" : "PutObject";
        int number = 0;
        if (isPart) {
            try {
                // Text that is no number, or one too large for int, becomes 0, which the range
                // check below turns away.
                number = std::stoi(*partParam);
            } catch (...) {
                number = 0;
            }
            r.rec.part = number;
            if (number < 1 || number > 10000) {
                error(res, 400, "InvalidArgument",
                      "Part number must be an integer between 1 and 10000, inclusive.");
                discard_body();
                return;
            }
        }
        if (t->key.empty()) {
            error(res, 400, "InvalidObjectName", "The specified object is not valid.");
            discard_body();
            return;
        }
        // Taken after the checks above, so a request they refuse does not use up one of the
        // fault's times.
        const std::optional<PartFault> fault = isPart ? takePartFault(number) : std::nullopt;

        ReceivedBody body;
        body.path = store.newSegmentPath();
        std::ofstream out(body.path, std::ios::binary | std::ios::trunc);
        Digest digest;
        bool dropped = false;
        bool tooLarge = false;
        // Takes the body piece by piece; returning false stops the reader. The size limit is
        // tested before the write, so no more than the maximum reaches the file.
        auto receive = [&](const char* d, std::size_t n) {
            if (fault && fault->drop && body.size + n >= fault->dropAfter) {
                // Cannot go below zero: earlier pieces passed only while the total stayed under
                // dropAfter. With dropAfter 65536, 60000 bytes received and a piece of 10000, keep
                // is 5536 and the record shows exactly 65536. A body shorter than dropAfter is not
                // dropped.
                const std::size_t keep = static_cast<std::size_t>(fault->dropAfter - body.size);
                body.size += keep;
                r.rec.bytes = body.size;
                dropped = true;
                return false;
            }
            if (body.size + n > kMaxObjectSize) {
                tooLarge = true;
                return false;
            }
            out.write(d, static_cast<std::streamsize>(n));
            digest.update(d, n);
            body.size += n;
            r.rec.bytes = body.size;
            return true;
        };
        if (reader)
            (*reader)(receive);
        else
            receive(req.body.data(), req.body.size());
        // Closed before the stream is tested, because closing flushes and a late write failure
        // shows up only then. The file must also be complete before the store gets it.
        out.close();
        if (dropped) {
            store.discard(body);
            // Headers go out, then the connection closes mid-answer: to the
            // client the transfer breaks off, as when a link drops.
            res.status = 503;
            res.set_content_provider(
                1, "application/octet-stream",
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            // Without this the recorder would take the 503 from the response, and a cut transfer
            // would look like an ordinary refusal.
            r.rec.status = -1;
            return;
        }
        if (tooLarge || !out) {
            store.discard(body);
            error(res, 400, "EntityTooLarge",
                  "Your proposed upload exceeds the maximum allowed size.");
            return;
        }
        digest.finish(body);
        // Fails after the full body has been read, so the client has sent everything and the
        // connection can carry its next request. A drop fault has status 0 and passes through
        // here.
        if (fault && fault->status) {
            store.discard(body);
            error(res, fault->status, "InternalError",
                  "We encountered an internal error. Please try again.");
            return;
        }
        const std::string md5Header = req.get_header_value("Content-MD5");
        // Compared as base64 text. Without the header there is no check.
        if (!md5Header.empty() && md5Header != body.md5Base64) {
            store.discard(body);
            error(res, 400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
            return;
        }
        if (!isPart) {
            // The store takes the segment file here, so it must not be discarded afterwards.
            const StoredObject obj = store.putObject(t->key, body);
            ok_headers(res);
            res.set_header("ETag", obj.etag);
            res.set_header("x-oss-hash-crc64ecma", std::to_string(wholeCrc(obj.crc64)));
            res.set_header("Content-MD5", body.md5Base64);
            return;
        }
        StoredPart part;
        // putPart fills in part on success. On false the segment is still ours and has to be
        // removed.
        if (!store.putPart(*uploadParam, t->key, number, body, part)) {
            store.discard(body);
            error(res, 404, "NoSuchUpload",
                  "The specified upload does not exist. The upload ID may be invalid, or the "
                  "upload may have been aborted or completed.");
            return;
        }
        ok_headers(res);
        res.set_header("ETag", part.etag);
        // The part's checksum goes out unaltered even with bad_crc on; that switch affects
        // whole-object checksums, not single parts.
        res.set_header("x-oss-hash-crc64ecma", std::to_string(part.crc64));
        res.set_header("Content-MD5", body.md5Base64);
    }

    // Starts or completes a multipart upload, depending on the query. The body is already in
    // memory, so an early return leaves nothing unread on the connection.
    void onPost(const httplib::Request& req, httplib::Response& res) {
        Recorder r(*this, req, res);
        r.rec.bytes = req.body.size();
        auto t = admit(req, res, r.rec);
        if (!t) return;
        // Tests for presence, not value, since "uploads" carries an empty one. It is looked at
        // first and so wins over an uploadId in the same query.
        if (t->param("uploads")) {
            r.rec.op = "InitiateMultipartUpload";
            const std::string id = store.initiate(t->key);
            ok_headers(res);
            res.set_content("<?xml version=\"1.0\" "
                            "encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult>\n  <Bucket>" +
                                xml_escaped(t->bucket) + "</Bucket>\n  <Key>" +
                                xml_escaped(t->key) + "</Key>\n  <UploadId>" + id +
                                "</UploadId>\n</InitiateMultipartUploadResult>\n",
                            "application/xml");
            return;
        }
        const auto* uploadParam = t->param("uploadId");
        if (!uploadParam || uploadParam->empty()) {
            error(res, 405, "MethodNotAllowed",
                  "The specified method is not allowed against this resource.");
            return;
        }
        r.rec.op = "CompleteMultipartUpload";
        const std::string md5Header = req.get_header_value("Content-MD5");
        // The body is hashed only when there is a header to compare with; of the result just
        // md5Base64 is used.
        if (!md5Header.empty()) {
            ReceivedBody b;
            Digest d;
            d.update(req.body.data(), req.body.size());
            d.finish(b);
            if (b.md5Base64 != md5Header) {
                error(res, 400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
                return;
            }
        }
        const auto parts = complete_request_parts(req.body);
        if (!parts) {
            error(res, 400, "MalformedXML", "The XML you provided was not well-formed.");
            return;
        }
        // Gives either an error code as a string or the finished object.
        auto done = store.complete(*uploadParam, t->key, *parts);
        if (auto* code = std::get_if<std::string>(&done)) {
            static const std::map<std::string, std::pair<int, std::string>> kErrors{
                {"NoSuchUpload", {404, "The specified upload does not exist."}},
                {"InvalidPart",
                 {400, "One or more of the specified parts could not be found or the specified "
                       "entity tag might not have matched the part's entity tag."}},
                {"InvalidPartOrder", {400, "The list of parts was not in ascending order."}},
                {"EntityTooSmall",
                 {400, "Your proposed upload is smaller than the minimum allowed size."}},
                {"MalformedXML", {400, "The XML you provided was not well-formed."}},
            };
            // at() throws for a code missing from the table, so a new error code from the store's
            // complete() needs an entry here as well.
            const auto& [status, message] = kErrors.at(*code);
            error(res, status, *code, message);
            return;
        }
        const auto& obj = std::get<StoredObject>(done);
        ok_headers(res);
        res.set_header("ETag", obj.etag);
        // Taken over the whole object, which lets a client compare it with its own checksum of
        // everything it sent.
        res.set_header("x-oss-hash-crc64ecma", std::to_string(wholeCrc(obj.crc64)));
        res.set_content("<?xml version=\"1.0\" "
                        "encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult>\n  <Bucket>" +
                            xml_escaped(t->bucket) + "</Bucket>\n  <Key>" + xml_escaped(t->key) +
                            "</Key>\n  <ETag>" + xml_escaped(obj.etag) +
                            "</ETag>\n</CompleteMultipartUploadResult>\n",
                        "application/xml");
    }

    // Serves ListParts, GetObject and HeadObject. The two object calls share one path and differ
    // here only in the recorded name.
    void onGet(const httplib::Request& req, httplib::Response& res) {
        Recorder r(*this, req, res);
        auto t = admit(req, res, r.rec);
        if (!t) return;
        if (const auto* upload = t->param("uploadId")) {
            r.rec.op = "ListParts";
            listParts(*t, *upload, res);
            return;
        }
        r.rec.op = req.method == "HEAD" ? "HeadObject" : "GetObject";
        auto obj = store.findObject(t->key);
        if (!obj) {
            error(res, 404, "NoSuchKey", "The specified key does not exist.");
            return;
        }
        ok_headers(res);
        res.set_header("ETag", obj->etag);
        res.set_header("x-oss-hash-crc64ecma", std::to_string(wholeCrc(obj->crc64)));
        res.set_header("x-oss-object-type", obj->segments.size() > 1 ? "Multipart" : "Normal");
        // An empty object has no bytes for the segment search below to find, so it is answered
        // without a provider.
        if (obj->size == 0) {
            res.set_content("", "application/octet-stream");
            return;
        }
        // The provider runs after this handler has returned and the local obj is gone, so it
        // shares ownership of its own segment list. The record is closed by then too: its end time
        // does not include sending the body.
        auto segments = std::make_shared<std::vector<Segment>>(obj->segments);
        res.set_content_provider(
            obj->size, "application/octet-stream",
            [segments](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Find the segment holding `offset` and send up to 256 KiB of it.
                std::size_t base = 0;
                for (const auto& s : *segments) {
                    // base is the object offset at which this segment starts. With segments of 100
                    // and 50 bytes, offset 120 skips the first, makes base 100 and reads from byte
                    // 20 of the second, at most 30 bytes. The next call continues from the new
                    // offset.
                    if (offset < base + s.size) {
                        std::ifstream in(s.path, std::ios::binary);
                        in.seekg(static_cast<std::streamoff>(offset - base));
                        std::string buf(
                            std::min<std::size_t>({length, s.size - (offset - base), 256 * 1024}),
                            '\0');
                        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                        // A short read ends the transfer; otherwise the zeros that fill the rest
                        // of buf would be sent as object data.
                        if (in.gcount() != static_cast<std::streamsize>(buf.size())) return false;
                        return sink.write(buf.data(), buf.size());
                    }
                    base += s.size;
                }
                return false;
            });
    }

    // Lists one page of an upload's parts. Paging depends on the store returning them in ascending
    // number. The upload is looked up first, so an unknown one gives 404 even when the paging
    // values are bad.
    void listParts(const Target& t, const std::string& uploadId, httplib::Response& res) {
        auto parts = store.listParts(uploadId, t.key);
        if (!parts) {
            error(res, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        int maxParts = 1000;
        int marker = 0;
        try {
            if (auto* m = t.param("max-parts"); m && !m->empty())
                maxParts = std::clamp(std::stoi(*m), 1, 1000);
            if (auto* m = t.param("part-number-marker"); m && !m->empty()) marker = std::stoi(*m);
        } catch (...) {
            error(res, 400, "InvalidArgument", "Invalid max-parts or part-number-marker.");
            return;
        }
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListPartsResult>\n  <Bucket>" +
            xml_escaped(t.bucket) + "</Bucket>\n  <Key>" + xml_escaped(t.key) +
            "</Key>\n  <UploadId>" + uploadId + "</UploadId>\n  <PartNumberMarker>" +
            std::to_string(marker) + "</PartNumberMarker>\n  <MaxParts>" +
            std::to_string(maxParts) + "</MaxParts>\n";
        int shown = 0;
        // Starts at the marker, so an empty page reports the position it was asked for.
        int last = marker;
        bool truncated = false;
        std::string items;
        for (const auto& p : *parts) {
            if (p.number <= marker) continue;
            // Truncation is noticed on meeting one part too many. For parts 1 to 5 with max-parts
            // 2 and marker 2, the page holds 3 and 4, part 5 sets truncated, and the next marker
            // is 4. A page that ends exactly with the last part is not truncated.
            if (shown == maxParts) {
                truncated = true;
                break;
            }
            items += "  <Part>\n    <PartNumber>" + std::to_string(p.number) +
                     "</PartNumber>\n    <ETag>" + xml_escaped(p.etag) +
                     "</ETag>\n    <HashCrc64ecma>" + std::to_string(p.crc64) +
                     "</HashCrc64ecma>\n    <Size>" + std::to_string(p.size) +
                     "</Size>\n  </Part>\n";
            last = p.number;
            ++shown;
        }
        xml += "  <NextPartNumberMarker>" + std::to_string(last) +
               "</NextPartNumberMarker>\n  <IsTruncated>" + (truncated ? "true" : "false") +
               "</IsTruncated>\n" + items + "</ListPartsResult>\n";
        ok_headers(res);
        res.set_content(xml, "application/xml");
    }

    // Aborts an upload. A DELETE without an uploadId gets 405, so objects cannot be removed this
    // way.
    void onDelete(const httplib::Request& req, httplib::Response& res) {
        Recorder r(*this, req, res);
        auto t = admit(req, res, r.rec);
        if (!t) return;
        const auto* upload = t->param("uploadId");
        if (!upload) {
            error(res, 405, "MethodNotAllowed",
                  "The specified method is not allowed against this resource.");
            return;
        }
        r.rec.op = "AbortMultipartUpload";
        if (!store.abort(*upload, t->key)) {
            error(res, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        ok_headers(res);
        // Must follow ok_headers, which sets 200.
        res.status = 204;
    }

    // The service's own routes, matched on method and exact path. They pass neither admit nor a
    // Recorder, so they need no signature, suffer no delay and do not show up in the records they
    // serve.
    void control(const httplib::Request& req, const std::string& path, httplib::Response& res) {
        if (req.method == "GET" && path == "/-/record") {
            res.set_content(OssServiceRecordsJson(*this), "application/json");
        } else if (req.method == "GET" && path == "/-/uploads") {
            JsonWriter w;
            w.start_object();
            w.key("uploads").start_array();
            for (const auto& u : store.unfinished()) {
                w.start_object();
                w.key("key").string(u.key);
                w.key("upload_id").string(u.uploadId);
                w.key("parts").uint64(u.parts);
                w.end_object();
            }
            w.end_array();
            w.end_object();
            res.set_content(w.text() + "\n", "application/json");
        } else if (req.method == "POST" && path == "/-/reset") {
            std::lock_guard lock(recMu);
            // Clears the records alone: sequence numbers go on counting and the faults stay set.
            records.clear();
            res.set_content("ok\n", "text/plain");
        } else if (req.method == "POST" && path == "/-/faults") {
            onFaults(req, res);
        } else {
            res.status = 404;
            res.set_content("no such control\n", "text/plain");
        }
    }

    // Changes the faults from the request's parameters; those not named keep their setting. For
    // example, clear=1, fail_part=3, status=503, times=2 wipes the old faults and makes the next
    // two uploads of part 3 fail with 503.
    void onFaults(const httplib::Request& req, httplib::Response& res) {
        // A missing or unreadable number gives the fallback, so a bad value is not reported to the
        // caller.
        auto num = [&](const char* name, long fallback) {
            if (!req.has_param(name)) return fallback;
            try {
                return std::stol(req.get_param_value(name));
            } catch (...) {
                return fallback;
            }
        };
        // Held over all changes, so an upload cannot see a half-applied set.
        std::lock_guard lock(faultMu);
        // Comes before the other parameters, which lets one request clear the old faults and set
        // new ones.
        if (num("clear", 0)) faults = Faults{};
        const long times = num("times", -1);
        if (req.has_param("fail_part"))
            faults.parts[static_cast<int>(num("fail_part", 0))] =
                PartFault{static_cast<int>(num("status", 500)), 0, false, times};
        // Stored in the same slot as fail_part: if both name the same part, the drop replaces the
        // failure.
        if (req.has_param("drop_part"))
            faults.parts[static_cast<int>(num("drop_part", 0))] =
                PartFault{0, static_cast<std::uint64_t>(num("drop_after", 65536)), true, times};
        if (req.has_param("delay_ms")) faults.delayMs = num("delay_ms", 0);
        if (req.has_param("bad_crc")) faults.badCrc = num("bad_crc", 0) != 0;
        if (req.has_param("expired")) faults.expired = num("expired", 0) != 0;
        res.set_content("ok\n", "text/plain");
    }
};

OssService::OssService(OssServiceOptions options, CredentialLookup& credentials)
    : impl_(std::make_unique<Impl>(std::move(options), credentials)) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
OssService::~OssService() = default;

// True for requests to the configured bucket and for path-style control routes; false when the
// target cannot be resolved. It checks no signature.
bool OssService::serves(const httplib::Request& req) const {
    const auto t = impl_->resolve(req);
    return t &&
           (t->bucket == impl_->opt.bucket || (!t->virtualHosted && t->path.rfind("/-/", 0) == 0));
}

void OssService::handle(const httplib::Request& req, httplib::Response& res) {
    // Path style only: "-" starts no bucket name, so no object is shadowed.
    const auto t = impl_->resolve(req);
    if (t && !t->virtualHosted && t->path.rfind("/-/", 0) == 0) {
        impl_->control(req, t->path, res);
        return;
    }
    // GET, HEAD and any method not named here end up in onGet.
    if (req.method == "POST")
        impl_->onPost(req, res);
    else if (req.method == "DELETE")
        impl_->onDelete(req, res);
    else
        impl_->onGet(req, res);
}

void OssService::handlePut(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader* reader) {
    impl_->onPut(req, res, reader);
}

// Sends every path to the handlers, which do their own routing through resolve(). The lambdas
// capture this, so the service must outlive its use by the server.
void OssService::registerRoutes(httplib::Server& server) {
    const std::string any = ".*";
    server.Put(any, [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { handlePut(req, res, &reader); });
    // Empty bodies do not come through a content reader.
    server.Put(any, [this](const httplib::Request& req, httplib::Response& res) {
        handlePut(req, res, nullptr);
    });
    const auto rest = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    server.Post(any, rest);
    // httplib also sends HEAD requests to Get handlers, and onGet tells the two apart by the
    // method.
    server.Get(any, rest);
    server.Delete(any, rest);
}

// Returns a copy made under the lock, so the caller can read it while requests go on being
// recorded.
std::vector<RequestRecord> OssService::records() const {
    std::lock_guard lock(impl_->recMu);
    return impl_->records;
}

std::string OssService::recordsJson() const {
    return OssServiceRecordsJson(*impl_);
}

// Takes recMu for the whole run over the records. The mutex is not recursive, so a caller must not
// hold it already.
std::string OssServiceRecordsJson(const OssService::Impl& impl) {
    std::lock_guard lock(impl.recMu);
    JsonWriter w;
    w.start_object();
    w.key("requests").start_array();
    for (const auto& r : impl.records) {
        w.start_object();
        w.key("seq").uint64(r.seq);
        w.key("method").string(r.method);
        w.key("op").string(r.op);
        w.key("key").string(r.key);
        w.key("part").int64(r.part);
        w.key("bytes").uint64(r.bytes);
        w.key("status").int64(r.status);
        w.key("start_us").int64(r.startUs);
        w.key("end_us").int64(r.endUs);
        w.key("client_port").int64(r.clientPort);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.text() + "\n";
}

} // namespace quevra::standin
