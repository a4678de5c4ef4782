/*
 * Finds the faces in a local picture through Alibaba Cloud's web services.
 * CloudFaceDetector::detect reads the file, obtains an upload grant, posts the bytes to OSS with
 * it and has DetectFace analyse the resulting URL. Each step needs the result of the one before,
 * and the first error ends the chain. The two API calls are signed with the configured key, while
 * the upload carries the grant's own credentials. All three requests go through exchange, which
 * limits time and answer size.
 */
#include "media/cloud_face_detector.h"

#include "common/diagnostics.h"
#include "platform/paths.h"
#include "utils/acs3_signer.h"
#include "utils/http.h"
#include "utils/json.h"

#include <ctime>
#include <fstream>
#include <iterator>

namespace quevra::media {

namespace {

constexpr const char* kProduct = "facebody";
constexpr const char* kOpenPlatformVersion = "2019-12-19";
constexpr const char* kFacebodyVersion = "2019-12-30";
// 1 << 20 is 1,048,576 bytes, the limit exchange sets on each answer.
constexpr std::size_t kMaxAnswer = 1 << 20;

// One exchange with the service. The answer is kept whatever its status:
// a refusal's JSON or XML names why.
Expected<http::Response> exchange(http::Request request, long timeout_seconds) {
    // Asks for an uncompressed body, since callers parse it as received. For API calls this is
    // added after signing, so the signature does not cover it.
    request.headers.push_back("Accept-Encoding: identity");
    request.maxAnswerBytes = kMaxAnswer;
    request.limits = {timeout_seconds, 0, std::chrono::seconds(timeout_seconds)};
    auto reply = http::perform(request);
    // Only a failed transfer is an error here; a 403 comes back as a normal response, so each
    // caller must test the status itself.
    if (!reply) return make_error("transport: " + reply.error());
    return reply;
}

// "HTTP 404 InvalidAccessKeyId.NotFound". The service's Message is left
// out: for a signature mismatch it quotes the string to sign.
std::string refusal_text(const char* step, const http::Response& reply) {
    std::string text = std::string(step) + " refused: HTTP " + std::to_string(reply.status);
    // Both members are optional: a JSON object without them leaves just the step and the status.
    // Anything but a JSON object falls through to the XML search.
    if (auto json = parse_json(reply.body); json && json->is_object()) {
        if (auto code = json->string_member("Code")) text += " " + *code;
        if (auto id = json->string_member("RequestId")) text += " (RequestId " + *id + ")";
        return text;
    }
    // OSS answers errors in XML.
    const auto open = reply.body.find("<Code>");
    const auto close = reply.body.find("</Code>");
    // 6 is the length of "<Code>". For "<Code>AccessDenied</Code>", open is 0 and close is 18, so
    // 12 characters are taken from position 6.
    if (open != std::string::npos && close != std::string::npos && close > open)
        text += " " + reply.body.substr(open + 6, close - open - 6);
    return text;
}

// Where the picture may be stored and the form fields that permit it, as answered by
// AuthorizeFileUpload. authorize_upload returns one only when all six values are present and not
// empty.
struct UploadGrant {
    std::string access_key_id;
    std::string bucket;
    std::string endpoint;
    std::string object_key;
    std::string encoded_policy;
    std::string signature;
};

// Loads the whole picture into memory. Binary mode keeps Windows from translating line endings,
// which would corrupt the image. An empty file gives an empty string, not an error.
Expected<std::string> read_file(const std::string& path) {
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    if (!in) return make_error("cannot open picture " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return make_error("cannot read picture " + path);
    return bytes;
}

// Names the operation and its API version in headers. Query, body and further headers are left to
// the caller, who must set them before send_signed signs the request.
acs3::Request api_request(const std::string& method, const Origin& origin,
                          const std::string& action, const std::string& version) {
    acs3::Request r;
    r.method = method;
    r.headers["host"] = origin.host;
    r.headers["x-acs-action"] = action;
    r.headers["x-acs-version"] = version;
    return r;
}

Expected<http::Response> send_signed(acs3::Request request, const Origin& origin,
                                     const CloudFaceConfig& config) {
    // The signature covers the request's content and the current time, so query and body must be
    // final here. The headers are copied to the outgoing request only afterwards, so that those
    // set by signing are sent too.
    acs3::sign_in_place(request, config.access_key_id, config.access_key_secret,
                        std::time(nullptr));
    request.headers["accept"] = "application/json";
    http::Request out;
    out.method = request.method;
    out.url = origin.scheme + "://" + origin.host + request.path;
    // The query is sent in the canonical form that signing uses; another encoding of the same
    // values could fail the service's signature check.
    if (!request.query.empty()) out.url += "?" + acs3::canonical_query(request.query);
    for (const auto& [name, value] : request.headers)
        out.headers.push_back(name + ": " + value);
    out.body = request.body;
    return exchange(std::move(out), config.timeout_seconds);
}

Expected<UploadGrant> authorize_upload(const CloudFaceConfig& config) {
    const Origin origin = parse_origin(config.openplatform_endpoint);
    auto request = api_request("GET", origin, "AuthorizeFileUpload", kOpenPlatformVersion);
    request.query = {{"Product", kProduct}, {"RegionId", config.region}};
    auto reply = send_signed(std::move(request), origin, config);
    if (!reply) return Error{"AuthorizeFileUpload: " + reply.error()};
    // Integer division accepts the whole 2xx range: 201 / 100 is 2, while 403 / 100 is 4.
    if (reply->status / 100 != 2) return make_error(refusal_text("AuthorizeFileUpload", *reply));
    auto json = parse_json(reply->body);
    if (!json || !json->is_object()) return make_error("AuthorizeFileUpload: answer is not JSON");
    UploadGrant g;
    // Pairs each answer member with the grant field it fills. The first missing or empty one fails
    // the call by name, so upload_picture never gets a partial grant.
    for (auto [name, field] :
         {std::pair{"AccessKeyId", &g.access_key_id}, std::pair{"Bucket", &g.bucket},
          std::pair{"Endpoint", &g.endpoint}, std::pair{"ObjectKey", &g.object_key},
          std::pair{"EncodedPolicy", &g.encoded_policy}, std::pair{"Signature", &g.signature}}) {
        auto value = json->string_member(name);
        if (!value || value->empty())
            return make_error(std::string("AuthorizeFileUpload: answer has no ") + name);
        *field = *value;
    }
    return g;
}

Expected<std::string> upload_picture(const CloudFaceConfig& config, const UploadGrant& grant,
                                     const std::string& bytes) {
    http::Request request;
    request.method = "POST";
    // The field order is the SDK's; OSS wants "file" last.
    request.form = {{"OSSAccessKeyId", grant.access_key_id, "", ""},
                    {"policy", grant.encoded_policy, "", ""},
                    {"Signature", grant.signature, "", ""},
                    {"key", grant.object_key, "", ""},
                    {"success_action_status", "201", "", ""},
                    {"file", bytes, grant.object_key, "application/octet-stream"}};
    // Only the scheme is used from this endpoint; the host is made of the grant's bucket and
    // endpoint.
    const Origin oss = parse_origin(config.openplatform_endpoint);
    request.url = oss.scheme + "://" + grant.bucket + "." + grant.endpoint + "/";
    auto reply = exchange(std::move(request), config.timeout_seconds);
    if (!reply) return Error{"picture upload: " + reply.error()};
    if (reply->status / 100 != 2) return make_error(refusal_text("picture upload", *reply));
    return uploaded_image_url(grant.bucket, grant.endpoint, grant.object_key);
}

// Sends the picture's URL rather than its bytes, so the upload must have finished. FaceCount is
// required, and zero faces is a successful result. Without a PoseList array pose_list stays empty,
// but one non-numeric entry in it fails the call.
Expected<FaceFindings> detect_face(const CloudFaceConfig& config, const std::string& image_url) {
    const Origin origin = parse_origin(config.facebody_endpoint);
    auto request = api_request("POST", origin, "DetectFace", kFacebodyVersion);
    request.headers["content-type"] = "application/x-www-form-urlencoded";
    request.body = detect_face_body(image_url);
    auto reply = send_signed(std::move(request), origin, config);
    if (!reply) return Error{"DetectFace: " + reply.error()};
    if (reply->status / 100 != 2) return make_error(refusal_text("DetectFace", *reply));
    // Written before parsing, so that an answer rejected below can still be looked up.
    diag("DetectFace answer: " + reply->body);

    auto json = parse_json(reply->body);
    // A failed step leaves null for the next, so the one check on count covers invalid JSON as
    // well as a missing Data or FaceCount.
    const JsonValue* data = json && json->is_object() ? json->find("Data") : nullptr;
    const JsonValue* count = data ? data->find("FaceCount") : nullptr;
    if (!count || !count->as_int64()) return make_error("DetectFace: answer has no FaceCount");
    FaceFindings out;
    out.face_count = static_cast<int>(*count->as_int64());
    if (const JsonValue* poses = data->find("PoseList"); poses && poses->is_array()) {
        for (const auto& v : poses->items()) {
            const auto d = v.as_double();
            if (!d) return make_error("DetectFace: PoseList holds a value that is not a number");
            out.pose_list.push_back(*d);
        }
    }
    return out;
}

} // namespace

// Both key settings are required, and their errors are passed on. Region and endpoints are
// optional; an empty value counts as unset and keeps the default.
Expected<CloudFaceConfig> CloudFaceConfig::from_settings(const Settings& settings) {
    CloudFaceConfig c;
    auto id = settings.face_access_key_id();
    if (!id) return Error{id.error()};
    auto secret = settings.face_access_key_secret();
    if (!secret) return Error{secret.error()};
    c.access_key_id = *id;
    c.access_key_secret = *secret;
    if (auto region = settings.get("face_region"); region && !region->empty()) c.region = *region;
    // Derived after the region is settled, so region "r1" gives a host starting with
    // "facebody.r1". An explicit face_endpoint then replaces it whole.
    c.facebody_endpoint = "facebody." + c.region + ".aliyuncs.com";
    if (auto e = settings.get("face_endpoint"); e && !e->empty()) c.facebody_endpoint = *e;
    if (auto e = settings.get("face_openplatform_endpoint"); e && !e->empty())
        c.openplatform_endpoint = *e;
    return c;
}

Origin parse_origin(const std::string& endpoint) {
    std::string rest = endpoint;
    Origin o{"https", ""};
    for (const char* scheme : {"http", "https"}) {
        const std::string prefix = std::string(scheme) + "://";
        if (rest.rfind(prefix, 0) == 0) {
            o.scheme = scheme;
            rest = rest.substr(prefix.size());
        }
    }
    o.host = rest.substr(0, rest.find('/'));
    return o;
}

// Built from the grant's values, not from the upload's answer. The object key goes in as it is;
// detect_face_body encodes the URL as a whole.
std::string uploaded_image_url(const std::string& bucket, const std::string& endpoint,
                               const std::string& object_key) {
    return "http://" + bucket + "." + endpoint + "/" + object_key;
}

// Encoding keeps an "&" or "=" within the URL from being read as a field separator. Pose=true
// requests the PoseList that detect_face reads, and MaxFaceNumber=5 limits the faces asked for.
std::string detect_face_body(const std::string& image_url) {
    return "ImageURL=" + acs3::rfc3986_encode(image_url) +
           "&Landmark=false&MaxFaceNumber=5&Pose=true&Quality=false";
}

// The file is read first, so an unreadable picture fails before any request is made. Every call
// obtains a new grant and uploads again; nothing is cached.
Expected<FaceFindings> CloudFaceDetector::detect(const std::string& picture) const {
    auto bytes = read_file(picture);
    if (!bytes) return Error{bytes.error()};
    auto grant = authorize_upload(config_);
    if (!grant) return Error{grant.error()};
    auto url = upload_picture(config_, *grant, *bytes);
    if (!url) return Error{url.error()};
    return detect_face(config_, *url);
}

} // namespace quevra::media
