/*
 * Opens a video once and takes its upright size, then its duration and frame rate, from the same
 * stream. The two readings are independent, so one can fail and the other still be kept.
 */
#include "media/measureVideo.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/video_input.h"

namespace quevra::media {

VideoMeasures measure_video(const std::string& input_file) {
    route_ffmpeg_log();
    VideoMeasures m;
    auto video = open_video_input(input_file, Reading::headers);
    if (!video) {
        // A file that cannot be opened fails both readings, so both lines are written here.
        diag("Error reading width and height: " + video.error());
        diag("Error reading duration and frame rate: " + video.error());
        return m;
    }
    const Expected<Size> size = upright_size(video->stream());
    if (size)
        m.size = *size;
    else
        diag("Error reading width and height: " + size.error());
    const Expected<DurationFps> duration_fps =
        read_duration_fps(video->format.get(), video->stream());
    if (duration_fps)
        m.duration_fps = *duration_fps;
    else
        diag("Error reading duration and frame rate: " + duration_fps.error());
    return m;
}

} // namespace quevra::media
