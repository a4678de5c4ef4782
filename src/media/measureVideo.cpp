#include "media/measureVideo.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/video_input.h"

namespace quevra::media {

VideoMeasures measure_video(const std::string& input_file) {
    route_ffmpeg_log();
    auto format = open_input(input_file);
    const Expected<int> index =
        format ? find_video_stream(format->get()) : Expected<int>(make_error(format.error()));
    const AVStream* stream = index ? format->get()->streams[*index] : nullptr;
    const Expected<Size> size =
        stream ? upright_size(stream) : Expected<Size>(make_error(index.error()));
    const Expected<DurationFps> duration_fps =
        stream ? read_duration_fps(format->get(), stream)
               : Expected<DurationFps>(make_error(index.error()));

    VideoMeasures m;
    if (size)
        m.size = *size;
    else
        diag("Error reading width and height: " + size.error());
    if (duration_fps)
        m.duration_fps = *duration_fps;
    else
        diag("Error reading duration and frame rate: " + duration_fps.error());
    return m;
}

} // namespace quevra::media
