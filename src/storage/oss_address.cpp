/*
 * Splits an endpoint setting into scheme, host, port and addressing style, and builds the Host
 * header, the object path and the connection base from them. host_header and object_path read the
 * same pathStyle flag, so the bucket stands either in the host or in the path, never in both.
 */
#include "storage/oss_address.h"

#include "base/text.h"
#include "platform/ipLiteral.h"
#include "utils/url.h"

namespace quevra::storage {

Expected<Endpoint> parse_endpoint(std::string_view setting) {
    // Without a scheme the whole setting is host and port.
    const bool hasScheme = setting.find("://") != std::string_view::npos;
    // The leading "//" marks what follows as host and port, so that "myhost:8080" is not read as a
    // scheme named myhost.
    const UrlParts parts =
        split_url(hasScheme ? std::string(setting) : "//" + std::string(setting));
    Endpoint ep;
    if (hasScheme) {
        if (parts.scheme != "http" && parts.scheme != "https")
            return make_error("storage endpoint: scheme must be http or https");
        ep.scheme = parts.scheme;
    }
    if ((!parts.path.empty() && parts.path != "/") || parts.hasQueryOrFragment)
        return make_error("storage endpoint: must not carry a path");
    if (parts.hasUserInfo) return make_error("storage endpoint: must not carry a user name");
    if (parts.badBrackets) return make_error("storage endpoint: bad [IPv6] address");
    if (parts.host.empty()) return make_error("storage endpoint: no host name");
    ep.host = parts.host;
    if (parts.port) {
        const auto port = parse_u64(*parts.port);
        // Port 0 is refused because a zero in Endpoint means that no port was given.
        if (!port || *port < 1 || *port > 65535) return make_error("storage endpoint: bad port");
        ep.port = static_cast<int>(*port);
    }
    ep.pathStyle = ep.host == "localhost" || platform::is_ip_literal(ep.host);
    return ep;
}

std::string encode_object_key(std::string_view key) {
    return percent_encode(key, {.keep = "/"});
}

std::string host_header(const Endpoint& ep, const std::string& bucket) {
    // An IPv6 host is stored bare, so it needs its brackets back before a port follows: "::1" with
    // 8080 becomes "[::1]:8080".
    std::string host = ep.pathStyle ? bracket_ipv6(ep.host) : bucket + "." + ep.host;
    if (ep.port != 0) host += ":" + std::to_string(ep.port);
    return host;
}

std::string object_path(const Endpoint& ep, const std::string& bucket, std::string_view key) {
    if (ep.pathStyle) return "/" + bucket + "/" + encode_object_key(key);
    return "/" + encode_object_key(key);
}

std::string connect_base(const Endpoint& ep, const std::string& bucket) {
    return ep.scheme + "://" + host_header(ep, bucket);
}

} // namespace quevra::storage
