/*
 * Hands FFmpeg's log to diag one finished line at a time and turns its error codes into text.
 */
#include "media/ffmpeg_log.h"

#include "common/diagnostics.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>

namespace quevra::media {
namespace {

void log_to_diag(void* avcl, int level, const char* fmt, va_list args) {
    // Higher numbers are chattier, and FFmpeg applies av_log_set_level only in its default
    // callback, so this one must filter for itself.
    if (level > AV_LOG_WARNING) return;
    // FFmpeg may deliver one line in several calls, and from codec threads.
    thread_local std::string pending;
    // Kept between calls, since av_log_format_line2 records here whether the next part begins a
    // line.
    thread_local int print_prefix = 1;
    char part[1024];
    av_log_format_line2(avcl, level, fmt, args, part, sizeof part, &print_prefix);
    pending += part;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        if (end > 0) diag("ffmpeg: " + pending.substr(0, end));
        pending.erase(0, end + 1);
    }
}

} // namespace

void route_ffmpeg_log() {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(log_to_diag);
}

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace quevra::media
