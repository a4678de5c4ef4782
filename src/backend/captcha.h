#pragma once

#include "backend/backendConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quevra::backend {

// A decoded picture: 8-bit RGB, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::string encoded; // the bytes as downloaded, for a viewer of the terminal login
};

// Asks for a captcha for `uuid` and returns the picture's address.
Expected<std::string> requestCaptchaUrl(const BackendConfig& cfg, const std::string& uuid);
// The answer-reading half: result.url.
Expected<std::string> parseCaptchaAnswer(const std::string& answer);

// Downloads the picture and decodes it (format recognised by content).
Expected<Picture> fetchCaptchaPicture(const std::string& url);

// Both steps: what the login dialog calls.
Expected<Picture> getGraphCode(const BackendConfig& cfg, const std::string& uuid);

// Decodes PNG/JPEG/BMP/... bytes.
Expected<Picture> decode_picture(const std::string& bytes);

} // namespace quevra::backend
