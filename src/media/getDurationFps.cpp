/*
 * Opens the video from its headers and reads its duration and frame rate, turning a failure into
 * one diagnostic line and a zero result.
 */
#include "media/getDurationFps.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/video_input.h"

namespace quevra::media {
namespace {

Expected<DurationFps> probe(const std::string& input_file) {
    auto video = open_video_input(input_file, Reading::headers);
    if (!video) return make_error(video.error());
    return read_duration_fps(video->format.get(), video->stream());
}

} // namespace

// The log is routed before the file is opened, so that FFmpeg's warnings about it reach diag.
DurationFps get_duration_fps(const std::string& input_file) {
    route_ffmpeg_log();
    auto result = probe(input_file);
    if (!result) {
        diag("Error reading duration and frame rate: " + result.error());
        return {};
    }
    return *result;
}

} // namespace quevra::media
