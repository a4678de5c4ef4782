/*
 * Plays three steps of face detection: it hands out a signed upload policy, takes the picture
 * uploaded under that policy, and reports the faces found in it. The object key ties them
 * together, as it is chosen in authorize_upload, enforced and stored in post_object, and cut out
 * of ImageURL in detect_face. The two API calls pass through verify first, while the upload is
 * authorised by the policy's signature. Nonces and pictures are shared between requests and
 * guarded by mu_. The public port must be set before the first request, because the endpoint
 * handed out and the URL expected back are both built from it.
 */
#include "standin/face_service.h"

#include "base/text.h"
#include "standin/json_text.h"
#include "standin/request_target.h"
#include "standin/rpc_check.h"
#include "standin/sts_cipher.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>

namespace quevra::standin {

namespace {

constexpr const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char* kHex = "0123456789abcdef";

void console(const std::string& line) {
    std::fprintf(stderr, "face: %s\n", line.c_str());
}

// Gives nullopt when the length is not a multiple of 4 or the decoder refuses the text.
// EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each trailing '='.
// For "QQ==" it reports 3, and the result is the single byte "A".
std::optional<std::string> unbase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    if (!text.empty() && text.back() == '=') --len;
    if (text.size() > 1 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

// The HMAC runs over the base64 text of the policy, not over the decoded JSON, so the form has to
// send back exactly the encoded text it was given.
std::string policy_signature(const std::string& secret, const std::string& encoded_policy) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(encoded_policy.data()), encoded_policy.size(), d,
         &n);
    return base64_encode(std::string(reinterpret_cast<const char*>(d), n));
}

std::string utc(std::time_t t, const char* format) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Big enough for the formats used here; the longest, the policy's expiration, gives 24
    // characters.
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Cuts 32 random hex digits into groups of 8, 4, 4, 4 and 12. It also serves as the random part of
// object keys.
std::string request_id() {
    const std::string h = random_text(32, kHex);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

// The API's error form.
Answer api_error(int status, const std::string& code, const std::string& message) {
    console("refused " + code);
    return Answer{
        status,
        "{\"RequestId\":" + json_string(request_id()) +
            ",\"HostId\":\"facebody.cn-shanghai.aliyuncs.com\",\"Code\":" + json_string(code) +
            ",\"Message\":" + json_string(message) + ",\"Recommend\":\"\"}",
        "application/json;charset=utf-8",
        {}};
}

// OSS's error form.
Answer oss_error(int status, const std::string& code, const std::string& message) {
    console("upload refused " + code);
    // Code and message go into the XML as they are, so callers must pass texts without characters
    // such as < or &.
    return Answer{status,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                      "</Code><Message>" + message + "</Message><RequestId>" + request_id() +
                      "</RequestId></Error>",
                  "application/xml",
                  {}};
}

// Lower-cases the names so that later lookups can use one spelling. When a header is repeated,
// emplace keeps the first value and ignores the rest.
std::map<std::string, std::string> lower_headers(const httplib::Request& req) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : req.headers) {
        const std::string lower = ascii_lower(name);
        // httplib adds these itself; they were never sent by the client.
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
            lower == "local_port")
            continue;
        out.emplace(lower, value);
    }
    return out;
}

// Returns the first field of that name, or nullptr. The pointer leads into the list passed in, so
// the list must stay alive while it is used.
const std::string* field(const Fields& fields, const std::string& name) {
    for (const auto& f : fields)
        if (f.first == name) return &f.second;
    return nullptr;
}

std::string format_number(double v) {
    char buf[32];
    // Six significant digits with trailing zeros dropped: 12.3456789 becomes 12.3457 and 5.0
    // becomes 5.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

} // namespace

// The OSS pair is drawn anew for each instance, so a policy handed out before a restart is refused
// afterwards.
FaceService::FaceService(FaceServiceConfig config,
                         std::unique_ptr<media::LocalFaceDetector> detector)
    : config_(std::move(config)), detector_(std::move(detector)),
      clock_([] { return std::time(nullptr); }), oss_key_id_("STS." + random_text(24, kAlnum)),
      oss_secret_(random_text(30, kAlnum)) {}

std::string FaceService::bucket() const {
    return config_.public_host.substr(0, config_.public_host.find('.'));
}

std::string FaceService::oss_endpoint() const {
    // Cuts at the same first dot as bucket(), so joining the two with a dot gives back the public
    // host and port. detect_face relies on this to recognise its own URLs.
    const auto dot = config_.public_host.find('.');
    return config_.public_host.substr(dot + 1) + ":" + std::to_string(config_.public_port);
}

// Both POST requests, upload and DetectFace, share the name "face"; handle tells them apart by
// content type.
std::optional<std::string> FaceService::endpoint_for(const std::string& method,
                                                     const std::string& path) const {
    if (path != "/") return std::nullopt;
    if (method == "GET") return std::string("authorizefileupload");
    if (method == "POST") return std::string("face");
    return std::nullopt;
}

Answer FaceService::handle(const IncomingRequest& request) {
    if (request.http.method == "GET") return authorize_upload(request);
    // Has to be tested before falling through to detect_face, since both arrive as POST on the
    // same path.
    if (request.http.is_multipart_form_data()) return post_object(request);
    return detect_face(request);
}

// Returns the refusal to send, or nullopt when the call may go on. The signature is checked first,
// then action and version, and the nonce last, so a request refused earlier does not use up its
// nonce.
std::optional<Answer> FaceService::verify(const IncomingRequest& request, const char* action,
                                          const char* version) {
    // Read once, so the time window and the nonce's age are measured from the same moment.
    const std::time_t now = clock_();
    const std::map<std::string, std::string> keys{
        {config_.access_key_id, config_.access_key_secret}};
    std::string nonce;
    if (is_rpc_signed(request.fields)) {
        // The older signature: parameters in the query, and in a form body.
        Fields form;
        // rfind with position 0 is a "starts with" test, so a charset after the media type is
        // accepted. With any other body, form stays empty.
        if (request.http.get_header_value("Content-Type")
                .rfind("application/x-www-form-urlencoded", 0) == 0) {
            auto parsed = parse_query(request.http.body);
            if (!parsed) return api_error(400, "InvalidParameter", "The body is malformed.");
            form = std::move(*parsed);
        }
        const auto result =
            check_rpc(request.http.method, request.fields, form, keys, now, config_.time_window_s);
        if (!result.accepted)
            return api_error(result.refusal.status, result.refusal.code, result.refusal.message);
        // A well-signed request for a different API must not be served by this one.
        if (result.accepted->action != action || result.accepted->version != version)
            return api_error(400, "InvalidAction.NotFound",
                             "Specified api is not found, please check your url and method.");
        nonce = result.accepted->nonce;
    } else {
        Acs3Request in;
        in.method = request.http.method;
        // The path and query are taken from the target as sent rather than from the parsed fields.
        // If it cannot be split, the parsed path and an empty query are used.
        const auto target = split_target(request.http.target);
        in.path = target ? target->path : request.path;
        in.raw_query = target ? target->raw_query : "";
        in.headers = lower_headers(request.http);
        in.body = request.http.body;
        const auto result = check_acs3(in, keys, now, config_.time_window_s);
        if (!result.accepted)
            return api_error(result.refusal.status, result.refusal.code, result.refusal.message);
        // The lower-case names work because of lower_headers. A missing header reads as an empty
        // string here and is refused as well.
        if (in.headers["x-acs-action"] != action || in.headers["x-acs-version"] != version)
            return api_error(400, "InvalidAction.NotFound",
                             "Specified api is not found, please check your url and method.");
        nonce = result.accepted->nonce;
    }
    std::lock_guard lock(mu_);
    // Nonces older than the window can no longer pass the date check.
    for (auto it = nonces_.begin(); it != nonces_.end();) {
        // Entries stay for twice the window, which by default means until they are more than 1800
        // s old. A request dated 900 s ahead of the clock would stay within 900 s of its date for
        // that long.
        it = now - it->second > 2 * config_.time_window_s ? nonces_.erase(it) : std::next(it);
    }
    // emplace looks up and records in one step under the lock, so of two simultaneous requests
    // with the same nonce only one gets through.
    if (!nonces_.emplace(nonce, now).second)
        return api_error(400, "SignatureNonceUsed", "Specified signature nonce was used already.");
    return std::nullopt;
}

Answer FaceService::authorize_upload(const IncomingRequest& request) {
    if (auto refused = verify(request, "AuthorizeFileUpload", "2019-12-19")) return *refused;
    const std::string* product = field(request.fields, "Product");
    const std::string* region = field(request.fields, "RegionId");
    if (!product || *product != "facebody")
        return api_error(400, "InvalidParameter", "Product is missing or not supported.");
    if (!region || *region != config_.region)
        return api_error(400, "InvalidRegionId", "RegionId is missing or not served.");

    const std::time_t now = clock_();
    // The random part gives each authorisation its own object key, even within one day.
    const std::string key = "facebody/" + utc(now, "%Y%m%d") + "/" + request_id();
    // The policy carries its own limits: expiry, largest size, bucket and key. post_object reads
    // them back from the form, so a change of shape here needs the same change there.
    const std::string policy =
        "{\"expiration\":\"" + utc(now + config_.policy_lifetime_s, "%Y-%m-%dT%H:%M:%S.000Z") +
        "\",\"conditions\":[[\"content-length-range\",0," +
        std::to_string(config_.max_picture_bytes) + "],{\"bucket\":" + json_string(bucket()) +
        "},[\"eq\",\"$key\"," + json_string(key) + "]]}";
    // The same encoded string is signed and sent as EncodedPolicy; encoding it twice in different
    // ways would break the signature check.
    const std::string encoded = base64_encode(policy);
    console("upload authorised for " + key);
    return Answer{200,
                  "{\"RequestId\":" + json_string(request_id()) + ",\"AccessKeyId\":" +
                      json_string(oss_key_id_) + ",\"Bucket\":" + json_string(bucket()) +
                      ",\"Endpoint\":" + json_string(oss_endpoint()) + ",\"ObjectKey\":" +
                      json_string(key) + ",\"EncodedPolicy\":" + json_string(encoded) +
                      ",\"Signature\":" + json_string(policy_signature(oss_secret_, encoded)) +
                      ",\"UseAccelerate\":false}",
                  "application/json;charset=utf-8",
                  {}};
}

// Does not call verify, since the form carries no API signature. What authorises the upload is a
// policy signed with this instance's OSS secret, and the picture must then keep to that policy's
// conditions.
Answer FaceService::post_object(const IncomingRequest& request) {
    const auto& http = request.http;
    // An absent field gives nullopt and an empty one gives an empty string, so only absent fields
    // count as missing below.
    auto value = [&](const char* name) -> std::optional<std::string> {
        if (!http.has_file(name)) return std::nullopt;
        return http.get_file_value(name).content;
    };
    const auto access_key = value("OSSAccessKeyId");
    const auto policy = value("policy");
    const auto signature = value("Signature");
    const auto key = value("key");
    if (!access_key || !policy || !signature || !key || !http.has_file("file"))
        return oss_error(400, "InvalidArgument", "A form field is missing.");
    if (*access_key != oss_key_id_)
        return oss_error(403, "InvalidAccessKeyId", "The OSS Access Key Id does not exist.");
    // Comes before any decoding, so only policy texts signed with this instance's secret reach the
    // JSON parser.
    if (*signature != policy_signature(oss_secret_, *policy))
        return oss_error(403, "SignatureDoesNotMatch", "The signature does not match.");

    const auto text = unbase64(*policy);
    rapidjson::Document doc;
    // The order of the tests matters: rapidjson needs an object before HasMember, and the member
    // must exist before operator[] may read it.
    if (!text || doc.Parse(text->c_str(), text->size()).HasParseError() || !doc.IsObject() ||
        !doc.HasMember("expiration") || !doc["expiration"].IsString() ||
        !doc.HasMember("conditions") || !doc["conditions"].IsArray())
        return oss_error(400, "InvalidPolicyDocument", "The policy is not valid.");
    std::tm tm{};
    // The format ends at the seconds and leaves the ".000Z" unread. timegm takes the fields as
    // UTC, matching utc(), and a policy is still good in the very second it expires.
    if (!strptime(doc["expiration"].GetString(), "%Y-%m-%dT%H:%M:%S", &tm) ||
        timegm(&tm) < clock_())
        return oss_error(403, "AccessDenied", "Invalid according to Policy: Policy expired.");

    const auto& file = http.get_file_value("file");
    // Handles the three conditions authorize_upload writes: an object naming the bucket, and
    // arrays of operator, operand and value. Entries of another form are passed over.
    for (const auto& c : doc["conditions"].GetArray()) {
        if (c.IsObject() && c.HasMember("bucket") && c["bucket"].IsString() &&
            c["bucket"].GetString() != bucket())
            return oss_error(403, "AccessDenied", "Invalid according to Policy: bucket.");
        if (!c.IsArray() || c.Size() != 3) continue;
        const std::string op = c[0].IsString() ? c[0].GetString() : "";
        if (op == "eq" && c[2].IsString() && *key != c[2].GetString())
            return oss_error(403, "AccessDenied", "Invalid according to Policy: key.");
        // The limit itself is allowed: by default a file of 20971520 bytes passes and one byte
        // more is refused.
        if (op == "content-length-range" && c[2].IsNumber() &&
            file.content.size() > c[2].GetUint64())
            return oss_error(400, "EntityTooLarge", "Your proposed upload exceeds the limit.");
    }
    // The answer below is a 201 with an XML body, so a form that asks for another status, or for
    // none, is refused.
    if (value("success_action_status").value_or("") != "201")
        return oss_error(400, "InvalidArgument", "success_action_status must be 201.");

    {
        std::lock_guard lock(mu_);
        // A key is queued only when it is new to the map, so each stored picture has exactly one
        // place in the queue. A repeated key leaves both as they are.
        if (pictures_.emplace(*key, file.content).second) picture_order_.push_back(*key);
        // Drops the oldest uploads first. With the default of 64, storing the 65th picture removes
        // the first.
        while (picture_order_.size() > config_.kept_pictures) {
            pictures_.erase(picture_order_.front());
            picture_order_.pop_front();
        }
    }
    console("picture stored under " + *key + " (" + std::to_string(file.content.size()) +
            " bytes)");
    return Answer{201,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PostResponse><Bucket>" + bucket() +
                      "</Bucket><Key>" + *key + "</Key></PostResponse>",
                  "application/xml",
                  {}};
}

Answer FaceService::detect_face(const IncomingRequest& request) {
    if (auto refused = verify(request, "DetectFace", "2019-12-30")) return *refused;
    if (request.http.get_header_value("Content-Type")
            .rfind("application/x-www-form-urlencoded", 0) != 0)
        return api_error(400, "InvalidParameter", "The body must be form encoded.");
    const auto fields = parse_query(request.http.body);
    if (!fields) return api_error(400, "InvalidParameter", "The body is malformed.");
    const std::string* url = field(*fields, "ImageURL");
    if (!url) return api_error(400, "MissingImageURL", "ImageURL is mandatory for this action.");
    const std::string* pose = field(*fields, "Pose");
    const std::string* max_faces = field(*fields, "MaxFaceNumber");
    // atoi gives 0 for a text that is not a number, which the next test refuses. Without the
    // field, one face is reported at most.
    const int limit = max_faces ? std::atoi(max_faces->c_str()) : 1;
    if (limit < 1) return api_error(400, "InvalidParameter", "MaxFaceNumber is not valid.");

    // Nothing is downloaded: the URL must start with this service's own bucket and endpoint, and
    // the rest is taken as the object key. A foreign URL, an unknown key and a picture already
    // dropped all give the same download error.
    const std::string prefix = "http://" + bucket() + "." + oss_endpoint() + "/";
    std::string bytes;
    {
        std::lock_guard lock(mu_);
        const auto it = url->rfind(prefix, 0) == 0 ? pictures_.find(url->substr(prefix.size()))
                                                   : pictures_.end();
        if (it == pictures_.end())
            return api_error(400, "InvalidImage.Download", "The image cannot be downloaded.");
        // Copied so that detection can run without the lock and a later upload cannot drop the
        // bytes meanwhile.
        bytes = it->second;
    }
    const auto found = detector_->detect_encoded(bytes);
    if (!found) return api_error(400, "InvalidImage.Content", "The image cannot be decoded.");

    const int count = std::min(found->face_count, limit);
    std::string poses;
    std::string probabilities;
    if (pose && *pose == "true") {
        // Each face has three pose values in a row, so two faces use indexes 0 to 5. The
        // detector's pose_list must hold at least three values per counted face.
        for (int i = 0; i < 3 * count; ++i)
            poses += (i ? "," : "") + format_number(found->pose_list[static_cast<std::size_t>(i)]);
    }
    // The probability is a fixed value, not a finding of the detector; two faces give "0.99,0.99".
    for (int i = 0; i < count; ++i)
        probabilities += i ? ",0.99" : "0.99";
    console("DetectFace: " + std::to_string(count) + " faces");
    return Answer{200,
                  "{\"RequestId\":" + json_string(request_id()) + ",\"Data\":{\"FaceCount\":" +
                      std::to_string(count) + ",\"LandmarkCount\":0,\"PoseList\":[" + poses +
                      "],\"FaceProbabilityList\":[" + probabilities +
                      "],\"FaceRectangles\":[],\"Landmarks\":[],\"Qualities\":{}}}",
                  "application/json;charset=utf-8",
                  {}};
}

// There are three outcomes: a service, no service with an error when the detector cannot be
// created, and no service without an error when either half of the key pair is missing or empty.
// Callers must look at error to tell the last two apart.
FaceServiceSetup make_face_service(const std::optional<std::string>& key_id,
                                   const std::optional<std::string>& key_secret,
                                   const std::optional<std::string>& cascade,
                                   const std::string& host) {
    FaceServiceSetup out;
    if (!key_id || key_id->empty() || !key_secret || key_secret->empty()) return out;
    auto detector = media::LocalFaceDetector::create(cascade);
    if (!detector) {
        out.error = detector.error();
        return out;
    }
    FaceServiceConfig config;
    config.access_key_id = *key_id;
    config.access_key_secret = *key_secret;
    // The port keeps its default of 0 here, so set_public_port must still be called on the
    // service.
    config.public_host = host;
    out.service = std::make_unique<FaceService>(std::move(config), std::move(*detector));
    return out;
}

} // namespace quevra::standin
