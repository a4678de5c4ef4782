#include "utils/url.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

TEST(ParseUrl, HostAndPathOfAbsoluteAddresses) {
    const struct {
        std::string url;
        std::optional<std::string> host;
        std::string path;
    } cases[] = {
        {"http://Api.Example.COM:8080/vendra/cb.json?x=1#frag", "api.example.com", "/vendra/cb.json"},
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
