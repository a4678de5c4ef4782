/*
 * Gets a captcha picture in two requests: one to the backend for the picture's address, one to
 * that address for its bytes. The bytes are then decoded with OpenCV into tightly packed RGB. Each
 * step returns its error as a value, and getGraphCode, which chains them, also writes it to the
 * diagnostics.
 */
#include "backend/captcha.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quevra::backend {

Expected<std::string> requestCaptchaUrl(const BackendConfig& cfg, const std::string& uuid) {
    const Answer answer = get_simple(cfg.host, cfg.port, commonVar::SELECTOR_GRAPH_CODE,
                                     encode_query({{"uuid", uuid}}));
    if (!answer) return make_error("captcha: no answer");
    return parseCaptchaAnswer(*answer);
}

Expected<std::string> parseCaptchaAnswer(const std::string& answer) {
    if (answer.empty()) return make_error("captcha: empty answer");
    auto json = parse_json(answer);
    if (!json) return make_error("captcha: " + json.error());
    const JsonValue* result = json->find("result");
    // A missing result and a missing url end in the same error below.
    auto url = result ? result->string_member("url") : std::nullopt;
    if (!url) return make_error("captcha: answer lacks result.url");
    return *url;
}

Expected<Picture> decode_picture(const std::string& bytes) {
    if (bytes.empty()) return make_error("picture: empty");
    // imdecode needs a mutable Mat header; it does not write to the data.
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat bgr;
    // OpenCV reports some bad input by throwing and some by an empty Mat; both become an ordinary
    // error here.
    try {
        bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        return make_error(std::string("picture: cannot decode: ") + e.what());
    }
    if (bgr.empty()) return make_error("picture: not a picture in a known format");
    cv::Mat rgb;
    // OpenCV decodes colour to BGR, while Picture holds RGB.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    Picture p;
    p.width = rgb.cols;
    p.height = rgb.rows;
    p.rgb.resize(static_cast<size_t>(rgb.cols) * rgb.rows * 3);
    // Copied row by row because a Mat may pad its rows, while Picture has no gaps. At a width of
    // 100 a row takes 300 bytes, so row 2 starts at byte 600.
    for (int y = 0; y < rgb.rows; ++y)
        std::copy_n(rgb.ptr<std::uint8_t>(y), rgb.cols * 3,
                    p.rgb.data() + static_cast<size_t>(y) * rgb.cols * 3);
    return p;
}

// The download is bounded in time and size (4 MiB), as the address comes from an answer and not
// from the settings.
Expected<Picture> fetchCaptchaPicture(const std::string& url) {
    constexpr long kPictureTimeoutSeconds = 30;
    constexpr size_t kMaxPictureBytes = 4 * 1024 * 1024;
    auto bytes = http_fetch(url, kPictureTimeoutSeconds, kMaxPictureBytes);
    if (!bytes) return make_error("captcha picture: " + bytes.error());
    auto picture = decode_picture(*bytes);
    // Moved only after decoding, which still reads the bytes; a failed decode leaves no Picture to
    // hold them.
    if (picture) picture->encoded = std::move(*bytes);
    return picture;
}

Expected<Picture> getGraphCode(const BackendConfig& cfg, const std::string& uuid) {
    auto url = requestCaptchaUrl(cfg, uuid);
    if (!url) {
        diag(url.error());
        return Error{url.error()};
    }
    auto picture = fetchCaptchaPicture(*url);
    if (!picture) diag(picture.error());
    return picture;
}

} // namespace quevra::backend
