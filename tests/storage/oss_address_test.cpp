/*
 * Checks how a bucket, a key and an endpoint setting become the parts of a request. parse_endpoint
 * turns the setting into scheme, host, port and addressing style, and host_header, object_path and
 * connect_base then build on that result. Keys are percent-encoded on the way into the path.
 */
#include "storage/oss_address.h"

#include <gtest/gtest.h>

namespace quevra::storage {
namespace {

// Encoding works on UTF-8 bytes, so one Chinese character gives three escapes. A space becomes %20
// and a plus %2B, and repeated or trailing slashes stay, since they are part of the key.
TEST(ObjectKeyEncoding, KeepsSlashAndUnreservedEncodesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"photos/2024/a b+c.mp4", "photos/2024/a%20b%2Bc.mp4"},
        {"视频/文件.mp4", "%E8%A7%86%E9%A2%91/%E6%96%87%E4%BB%B6.mp4"},
        {"A-Z_a.z~0-9", "A-Z_a.z~0-9"},
        {"100%?#&=;", "100%25%3F%23%26%3D%3B"},
        {"a//b/", "a//b/"},
    };
    for (const auto& [key, encoded] : cases)
        EXPECT_EQ(encode_object_key(key), encoded) << key;
}

TEST(Endpoint, ParsesSchemePortAndAddressingStyle) {
    struct Case {
        std::string setting, scheme, host;
        // 0 when the setting names no port.
        int port;
        bool pathStyle;
    } cases[] = {
        {"oss-cn-beijing.aliyuncs.com", "https", "oss-cn-beijing.aliyuncs.com", 0, false},
        {"http://oss-cn-beijing.aliyuncs.com", "http", "oss-cn-beijing.aliyuncs.com", 0, false},
        {"HTTPS://OSS.Example.com:8443/", "https", "oss.example.com", 8443, false},
        {"http://127.0.0.1:9000", "http", "127.0.0.1", 9000, true},
        {"localhost:9000", "https", "localhost", 9000, true},
        {"http://[::1]:9000", "http", "::1", 9000, true},
    };
    for (const auto& c : cases) {
        auto ep = parse_endpoint(c.setting);
        ASSERT_TRUE(ep) << c.setting << ": " << ep.error();
        EXPECT_EQ(ep->scheme, c.scheme) << c.setting;
        EXPECT_EQ(ep->host, c.host) << c.setting;
        EXPECT_EQ(ep->port, c.port) << c.setting;
        EXPECT_EQ(ep->pathStyle, c.pathStyle) << c.setting;
    }
    // A lone trailing slash is accepted above, but a path is not. Port 70000 exceeds 65535, and
    // "[::1]9000" lacks the colon after the bracket.
    for (const char* bad :
         {"", "ftp://host", "http://", "host:0", "host:70000", "host:12a", "http://host/path",
          "http://[::1", "[::1]9000", "host?x=1", "http://user@host", "host:"})
        EXPECT_FALSE(parse_endpoint(bad)) << bad;
}

TEST(Endpoint, VirtualHostedAndPathStyleRequests) {
    const Endpoint real = *parse_endpoint("oss-cn-beijing.aliyuncs.com");
    EXPECT_EQ(host_header(real, "bkt"), "bkt.oss-cn-beijing.aliyuncs.com");
    EXPECT_EQ(object_path(real, "bkt", "a b/c"), "/a%20b/c");
    EXPECT_EQ(connect_base(real, "bkt"), "https://bkt.oss-cn-beijing.aliyuncs.com");

    // In path style the bucket moves from the host name into the path, and the port stays in the
    // Host header.
    const Endpoint loop = *parse_endpoint("http://127.0.0.1:8080");
    EXPECT_EQ(host_header(loop, "bkt"), "127.0.0.1:8080");
    EXPECT_EQ(object_path(loop, "bkt", "a b/c"), "/bkt/a%20b/c");
    EXPECT_EQ(connect_base(loop, "bkt"), "http://127.0.0.1:8080");

    // The host is stored without brackets, so they must be put back here to keep the address apart
    // from the port.
    const Endpoint v6 = *parse_endpoint("http://[::1]:8080");
    EXPECT_EQ(connect_base(v6, "bkt"), "http://[::1]:8080");
}

} // namespace
} // namespace quevra::storage
