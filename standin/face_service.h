#pragma once
// Alibaba Cloud face detection as the uploader meets it, on the stand-in's
// one loopback address: upload authorisation (GET /, AuthorizeFileUpload), the
// OSS form upload of the picture (POST /, multipart) and DetectFace (POST /,
// form body). API calls are checked as the service checks them (ACS3
// signature with its required and signed headers, or the older HMAC-SHA1 RPC
// signature in the query; time window, nonce reuse, known key); the upload is
// checked against the policy handed out. DetectFace
// answers from the local detector's findings on the uploaded picture.

#include "media/local_face_detector.h"
#include "standin/acs3_check.h"
#include "standin/http_front.h"

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace quevra::standin {

struct FaceServiceConfig {
    std::string access_key_id; // the user's face-detection key pair
    std::string access_key_secret;
    std::string region = "cn-shanghai";
    std::string public_host = "127.0.0.1";
    int public_port = 0;
    long time_window_s = 15 * 60;
    long policy_lifetime_s = 30 * 60;
    std::size_t max_picture_bytes = 20 * 1024 * 1024;
    std::size_t kept_pictures = 64; // older uploads are forgotten
};

class FaceService : public Service {
  public:
    FaceService(FaceServiceConfig config, std::unique_ptr<media::LocalFaceDetector> detector);

    // Set once the port is known, before the server starts answering.
    void set_public_port(int port) { config_.public_port = port; }
    // Tests move the service's clock.
    void set_clock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    std::optional<std::string> endpoint_for(const std::string& method,
                                            const std::string& path) const override;
    Answer handle(const IncomingRequest& request) override;

    // "127" and "0.0.1:<port>": joined by a dot they make the loopback
    // origin, as http://<Bucket>.<Endpoint>/ requires.
    std::string bucket() const;
    std::string oss_endpoint() const;

  private:
    Answer authorize_upload(const IncomingRequest& request);
    Answer post_object(const IncomingRequest& request);
    Answer detect_face(const IncomingRequest& request);
    std::optional<Answer> verify(const IncomingRequest& request, const char* action,
                                 const char* version);

    FaceServiceConfig config_;
    std::unique_ptr<media::LocalFaceDetector> detector_;
    std::function<std::time_t()> clock_;
    // The policy signing pair is the service's own, never the user's.
    std::string oss_key_id_;
    std::string oss_secret_;

    std::mutex mu_;
    std::map<std::string, std::time_t> nonces_;   // nonce -> when seen
    std::map<std::string, std::string> pictures_; // object key -> bytes
    std::deque<std::string> picture_order_;
};

// The service for the stand-in program: nullptr when the settings hold no
// face key pair (face detection is then not played).
struct FaceServiceSetup {
    std::unique_ptr<FaceService> service;
    std::string error;
};
FaceServiceSetup make_face_service(const std::optional<std::string>& key_id,
                                   const std::optional<std::string>& key_secret,
                                   const std::optional<std::string>& cascade,
                                   const std::string& host);

} // namespace quevra::standin
