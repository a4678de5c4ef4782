#pragma once
// Where requests go: the endpoint setting, bucket addressing and object key
// encoding.

#include "base/expected.h"

#include <string>
#include <string_view>

namespace quevra::storage {

struct Endpoint {
    std::string scheme = "https";
    std::string host; // name or IP literal, IPv6 without brackets
    int port = 0;     // 0: the scheme's default
    bool pathStyle = false;
};

// "oss-cn-beijing.aliyuncs.com", "http://127.0.0.1:8080", "https://host:443/".
// No scheme means https. IP literals and "localhost" are addressed path-style
// (/<bucket>/<key>), since no bucket sub-domain can resolve there; real
// endpoint names virtual-hosted (<bucket>.<endpoint>).
Expected<Endpoint> parse_endpoint(std::string_view setting);

// Percent-encodes every byte of the UTF-8 key except A-Z a-z 0-9 - _ . ~ and
// the "/" separator ("a b+c/文" -> "a%20b%2Bc/%E6%96%87").
std::string encode_object_key(std::string_view key);

// Host header value and the URL path of an object of the bucket.
std::string host_header(const Endpoint& ep, const std::string& bucket);
std::string object_path(const Endpoint& ep, const std::string& bucket, std::string_view key);

// scheme://host[:port]: where the connection goes.
std::string connect_base(const Endpoint& ep, const std::string& bucket);

} // namespace quevra::storage
