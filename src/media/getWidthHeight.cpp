/*
 * Measures a video's upright size from its headers; one function passes the error on, the other
 * reports it.
 */
#include "media/getWidthHeight.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/video_input.h"

namespace quevra::media {

Expected<Size> measure_size(const std::string& input_file) {
    route_ffmpeg_log();
    auto video = open_video_input(input_file, Reading::headers);
    if (!video) return make_error(video.error());
    return upright_size(video->stream());
}

// Failure gives a zero size, and the log is already routed by measure_size.
Size get_width_height(const std::string& input_file) {
    auto size = measure_size(input_file);
    if (!size) {
        diag("Error reading width and height: " + size.error());
        return {};
    }
    return *size;
}

} // namespace quevra::media
