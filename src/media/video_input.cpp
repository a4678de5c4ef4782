#include "media/video_input.h"

#include "media/ffmpeg_log.h"
#include "media/frame_rate.h"
#include "media/max_side.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>

namespace quevra::media {

Expected<InputFormatPtr> open_input(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); err < 0)
        return make_error("cannot open " + path + ": " + av_error_text(err));
    InputFormatPtr format(raw);
    if (int err = avformat_find_stream_info(format.get(), nullptr); err < 0)
        return make_error("cannot read streams of " + path + ": " + av_error_text(err));
    return format;
}

Expected<int> find_video_stream(AVFormatContext* format) {
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return make_error("no video stream: " + av_error_text(index));
    return index;
}

Expected<VideoInput> open_video_input(const std::string& path) {
    auto format = open_input(path);
    if (!format) return make_error(format.error());
    auto index = find_video_stream(format->get());
    if (!index) return make_error(index.error());
    return VideoInput{std::move(*format), *index};
}

Expected<CodecContextPtr> open_decoder(const AVStream* stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return make_error(std::string("no decoder for ") +
                          avcodec_get_name(stream->codecpar->codec_id));
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return make_error("out of memory");
    if (int err = avcodec_parameters_to_context(decoder.get(), stream->codecpar); err < 0)
        return make_error("decoder parameters: " + av_error_text(err));
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = threads;
    if (int err = avcodec_open2(decoder.get(), codec, nullptr); err < 0)
        return make_error(std::string("cannot open decoder ") + codec->name + ": " +
                          av_error_text(err));
    return decoder;
}

int upright_turn(const AVStream* stream) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The matrix stores a counter-clockwise angle; we need the clockwise turn.
    double theta = -std::round(av_display_rotation_get(matrix));
    if (std::isnan(theta)) return 0;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    for (int turn : {90, 180, 270})
        if (std::fabs(theta - turn) < 1.0) return turn;
    return 0;
}

Expected<Size> upright_size(const AVStream* stream) {
    const Size coded{stream->codecpar->width, stream->codecpar->height};
    if (coded.empty()) return make_error("no picture size");
    const int turn = upright_turn(stream);
    return turn == 90 || turn == 270 ? Size{coded.height, coded.width} : coded;
}

Expected<Size> scaled_size(const AVStream* stream, int max_side) {
    auto measured = upright_size(stream);
    if (!measured) return make_error(measured.error());
    const Size scaled = apply_max_side(*measured, max_side);
    if (scaled.empty()) return make_error("picture too small for its size limit");
    return scaled;
}

Expected<DurationFps> read_duration_fps(const AVFormatContext* format, const AVStream* stream) {
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0)
        return make_error("no duration");
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return make_error("no frame rate");
    return DurationFps{static_cast<double>(format->duration) / AV_TIME_BASE,
                       round_frame_rate(av_q2d(rate))};
}

std::string upright_filters(const AVStream* stream) {
    switch (upright_turn(stream)) {
    case 90:
        return "transpose=clock";
    case 180:
        return "hflip,vflip";
    case 270:
        return "transpose=cclock";
    default:
        return {};
    }
}

} // namespace quevra::media
