#pragma once
// The cloud detector: Alibaba Cloud face detection (DetectFace, 2019-12-30) as
// its official SDKs reach it for a local picture. Three requests: upload
// authorisation (AuthorizeFileUpload), the OSS form upload of the picture,
// then DetectFace with the picture's address; the two API calls are signed
// with ACS3-HMAC-SHA256.

#include "common/settings.h"
#include "media/face_detector.h"

#include <string>

namespace quevra::media {

struct CloudFaceConfig {
    std::string access_key_id;
    std::string access_key_secret;
    std::string region = "cn-shanghai";
    // Host names, or full origins ("http://127.0.0.1:8080") for the stand-in.
    std::string openplatform_endpoint = "openplatform.aliyuncs.com";
    std::string facebody_endpoint = "facebody.cn-shanghai.aliyuncs.com";
    long timeout_seconds = 60;

    // face_access_key_id and face_access_key_secret are required; face_region,
    // face_endpoint and face_openplatform_endpoint have the defaults above
    // (the facebody endpoint follows the region).
    static Expected<CloudFaceConfig> from_settings(const Settings& settings);
};

// An endpoint setting split into what a request needs.
struct Origin {
    std::string scheme; // "https" unless the setting says "http://"
    std::string host;   // with ":port" when given
};
Origin parse_origin(const std::string& endpoint);

// Where the uploaded picture lives: http://<bucket>.<endpoint>/<key>.
std::string uploaded_image_url(const std::string& bucket, const std::string& endpoint,
                               const std::string& object_key);

// The DetectFace form body for an image address: pose on, landmarks and
// quality off, at most 5 faces, keys in the order the SDK sorts them.
std::string detect_face_body(const std::string& image_url);

class CloudFaceDetector : public FaceDetector {
  public:
    explicit CloudFaceDetector(CloudFaceConfig config) : config_(std::move(config)) {}
    Expected<FaceFindings> detect(const std::string& picture) const override;
    const char* name() const override { return "cloud"; }

  private:
    CloudFaceConfig config_;
};

} // namespace quevra::media
