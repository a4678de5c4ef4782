#pragma once
// FFmpeg's own log goes to the diagnostic output, warnings and worse only.

#include <string>

namespace quevra::media {

// Idempotent and cheap; every entry point calls it because OpenCV resets the
// FFmpeg log level when it opens a capture.
void route_ffmpeg_log();

// Text of an FFmpeg error code.
std::string av_error_text(int code);

} // namespace quevra::media
