/*
 * Builds GET requests by hand, computes the MD5 signatures and checks the answers that come back.
 * Field lists pass through encode_query into wire_get's request line, while both signature
 * functions join their parts into one string for md5_of. Nothing is shared between calls, so their
 * order is free.
 */
#include "support/backend_wire.h"

#include "platform/platform.h"
#include "support/standin_process.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace quevra::test {

std::string md5_of(const std::string& text) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    std::string hex;
    // Room for two digits and the nul. The zero padding keeps byte 0x0a as "0a", so MD5's 16 bytes
    // give 32 characters.
    char b[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        hex += b;
    }
    return hex;
}

std::string encode_query(const WireFields& fields) {
    auto enc = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            // Some locales count bytes above 0x7F as letters; the range check sends those to the
            // %XX branch.
            if (std::isalnum(c) && c < 0x80) {
                out += static_cast<char>(c);
            } else if (c == '_' || c == '.' || c == '-' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                // A literal '+' is escaped below, so the two stay distinct: "a b+c" becomes
                // "a+b%2Bc".
                out += '+';
            } else {
                char b[4];
                std::snprintf(b, sizeof b, "%%%02X", c);
                out += b;
            }
        }
        return out;
    };
    std::string q;
    for (const auto& [name, value] : fields) {
        if (!q.empty()) q += '&';
        q += enc(name) + "=" + enc(value);
    }
    return q;
}

std::string stamp_at(std::time_t t) {
    const std::tm tm = platform::local_time(t);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
    return b;
}

std::string auth_md5_of(const std::string& uid, const std::string& tel,
                        const std::string& activity_id, const std::vector<std::string>& middle,
                        const std::string& date, const std::string& tag) {
    // Drops the first five characters: tel "12345678901" contributes "678901". A tel shorter than
    // five makes substr throw.
    std::string text = uid + "_" + tel.substr(5) + "_" + activity_id;
    for (const auto& m : middle)
        text += "_" + m;
    return md5_of(text + "_" + date + "_" + tag);
}

std::string sms_sign_of(const std::string& prefix, const std::string& tel, std::time_t day) {
    const std::tm tm = platform::local_time(day);
    char b[32];
    std::strftime(b, sizeof b, "%Y.%m.%d", &tm);
    // Takes the last eight characters, "45678901" from "12345678901", joined without separators. A
    // shorter tel wraps the offset round and substr throws.
    return md5_of(prefix + tel.substr(tel.size() - 8) + b);
}

std::optional<WireAnswer> wire_get(int port, const std::string& path, const WireFields& fields) {
    const auto raw =
        raw_exchange(port, "GET http://127.0.0.1" + path + "?" + encode_query(fields) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
    if (!raw) return std::nullopt;
    const auto end_of_head = raw->find("\r\n\r\n");
    if (end_of_head == std::string::npos || raw->rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    WireAnswer a;
    a.head = raw->substr(0, end_of_head);
    a.body = raw->substr(end_of_head + 4);
    a.status = std::atoi(raw->c_str() + 9);
    std::smatch m;
    // The leading line break ties the match to the start of a header line. An answer without this
    // header, such as a chunked one, counts as incomplete.
    if (!std::regex_search(a.head, m,
                           std::regex("\r\nContent-Length: *([0-9]+)", std::regex::icase)) ||
        std::stoul(m[1]) != a.body.size()) {
        return std::nullopt;
    }
    return a;
}

std::optional<OriginAnswer> origin_get(int port, const std::string& path_and_query) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    const auto r = cli.Get(path_and_query);
    // Only a failed exchange ends here; an error status such as 404 is still returned as an
    // answer.
    if (!r) return std::nullopt;
    return OriginAnswer{r->status, r->get_header_value("Content-Type"), r->body};
}

} // namespace quevra::test
