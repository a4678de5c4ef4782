/*
 * Compares percent_encode and parse_url with tables of inputs and exact results, naming the input
 * when a case fails.
 */
#include "utils/url.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

TEST(PercentEncode, OneEncoderForQueriesObjectKeysAndSignatures) {
    using namespace std::string_literals;
    // Encoding goes byte by byte, so "é" becomes %C3%A9. `keep` spares further characters, and
    // with space_as_plus a real plus sign still becomes %2B, so the two stay apart. The s suffix
    // keeps the leading zero byte, where a plain C string would end.
    const struct {
        std::string in;
        PercentStyle style;
        std::string out;
    } cases[] = {
        {"a b+c*~-_./é", {}, "a%20b%2Bc%2A~-_.%2F%C3%A9"},
        {"a b+c*~-_./é", {.keep = "/"}, "a%20b%2Bc%2A~-_./%C3%A9"},
        {"a b+c*~-_./é", {.space_as_plus = true}, "a+b%2Bc%2A~-_.%2F%C3%A9"},
        {"AZaz09", {}, "AZaz09"},
        {"\x00\xff%"s, {}, "%00%FF%25"},
        {"", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.in, c.style), c.out) << c.in;
}

TEST(ParseUrl, HostAndPathOfAbsoluteAddresses) {
    // The host loses its user part, port and brackets and is put in lower case; the path keeps its
    // case and escapes. Parameters go from the last segment only, so "/a;x=1/b;type=a" gives
    // "/a;x=1/b". Without a scheme there is no host.
    const struct {
        std::string url;
        std::optional<std::string> host;
        std::string path;
    } cases[] = {
        {"http://Api.Example.COM:8080/vendra/cb.json?x=1#frag", "api.example.com",
         "/vendra/cb.json"},
        {"https://user:pw@host.cn/a/b", "host.cn", "/a/b"},
        {"http://host.cn", "host.cn", ""},
        {"http://host.cn?q=1", "host.cn", ""},
        {"http://[::1]:9000/p", "::1", "/p"},
        {"http://h/a;x=1/b;type=a", "h", "/a;x=1/b"},
        {"http://h/a%20b", "h", "/a%20b"},
        {"host.cn/path", std::nullopt, "host.cn/path"},
        {"/only/path?x", std::nullopt, "/only/path"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const ParsedUrl p = parse_url(c.url);
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.path, c.path) << c.url;
    }
}

} // namespace
} // namespace quevra
