#pragma once
// FFmpeg's own log goes to the diagnostic output, warnings and worse only.

#include <string>

namespace quevra::media {

// Idempotent and cheap; every entry point calls it, so that FFmpeg's lines are
// routed whichever of them a process reaches first.
void route_ffmpeg_log();

// Text of an FFmpeg error code.
std::string av_error_text(int code);

} // namespace quevra::media
