#include "storage/oss_address.h"

#include "platform/ipLiteral.h"
#include "utils/url.h"

#include <cctype>

namespace quevra::storage {

namespace {

std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

Expected<Endpoint> parse_endpoint(std::string_view setting) {
    Endpoint ep;
    std::string_view rest = setting;
    const std::size_t sep = rest.find("://");
    if (sep != std::string_view::npos) {
        std::string scheme(rest.substr(0, sep));
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http" && scheme != "https")
            return make_error("storage endpoint: scheme must be http or https");
        ep.scheme = scheme;
        rest.remove_prefix(sep + 3);
    }
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        if (rest.substr(slash) != "/") return make_error("storage endpoint: must not carry a path");
        rest = rest.substr(0, slash);
    }
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return make_error("storage endpoint: unclosed [");
        ep.host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return make_error("storage endpoint: junk after ]");
            portText = after.substr(1);
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        ep.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    for (char& c : ep.host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ep.host.empty()) return make_error("storage endpoint: no host name");
    if (!portText.empty() || (rest.find(':') != std::string_view::npos && rest.front() != '[')) {
        int port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535)
                return make_error("storage endpoint: bad port");
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return make_error("storage endpoint: bad port");
        ep.port = port;
    }
    ep.pathStyle = ep.host == "localhost" || platform::is_ip_literal(ep.host);
    return ep;
}

std::string encode_object_key(std::string_view key) {
    return percent_encode(key, {.keep = "/"});
}

std::string host_header(const Endpoint& ep, const std::string& bucket) {
    std::string host = ep.pathStyle ? bracketed(ep.host) : bucket + "." + ep.host;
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
