#include "media/getDurationFps.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/frame_rate.h"
#include "media/video_input.h"

namespace quevra::media {
namespace {

Expected<DurationFps> probe(const std::string& input_file) {
    auto format = open_input(input_file);
    if (!format) return make_error(format.error());
    auto index = find_video_stream(format->get());
    if (!index) return make_error(index.error());

    const AVFormatContext* ctx = format->get();
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return make_error("no duration");
    const AVStream* stream = ctx->streams[*index];
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return make_error("no frame rate");

    return DurationFps{static_cast<double>(ctx->duration) / AV_TIME_BASE,
                       round_frame_rate(av_q2d(rate))};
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
