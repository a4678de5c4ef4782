#include "media/getDurationFps.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/video_input.h"

namespace quevra::media {
namespace {

Expected<DurationFps> probe(const std::string& input_file) {
    auto format = open_input(input_file);
    if (!format) return make_error(format.error());
    auto index = find_video_stream(format->get());
    if (!index) return make_error(index.error());
    return read_duration_fps(format->get(), format->get()->streams[*index]);
}

} // namespace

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
