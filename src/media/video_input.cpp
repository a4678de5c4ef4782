#include "media/video_input.h"

#include "media/ffmpeg_log.h"
#include "media/frame_rate.h"
#include "media/max_side.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <memory>
#include <vector>

namespace quevra::media {

namespace {

struct ParserDeleter {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

bool sized(const AVCodecParameters* par) {
    return par->width > 0 && par->height > 0;
}

// A transport stream's header holds no picture size. The codec's parser reads
// it from the first sequence header (H.264, HEVC, MPEG-2) without decoding a
// picture; then reading starts again from the first byte. A stream whose
// parser tells nothing within the first packets is left to the decoder.
void parse_sizes(AVFormatContext* format) {
    std::vector<ParserPtr> parsers(format->nb_streams);
    int open = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO || sized(par)) continue;
        parsers[i].reset(av_parser_init(par->codec_id));
        if (parsers[i]) ++open;
    }
    if (open == 0) return;
    CodecContextPtr scratch(avcodec_alloc_context3(nullptr));
    PacketPtr packet(av_packet_alloc());
    if (!scratch || !packet) return;
    for (int packets = 0; open > 0 && packets < 256 && av_read_frame(format, packet.get()) >= 0;
         ++packets) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        AVCodecParserContext* parser = index < parsers.size() ? parsers[index].get() : nullptr;
        if (parser) {
            uint8_t* data = nullptr;
            int size = 0;
            av_parser_parse2(parser, scratch.get(), &data, &size, packet->data, packet->size,
                             packet->pts, packet->dts, packet->pos);
            if (parser->width > 0 && parser->height > 0) {
                AVCodecParameters* par = format->streams[index]->codecpar;
                par->width = parser->width;
                par->height = parser->height;
                parsers[index].reset();
                --open;
            }
        }
        av_packet_unref(packet.get());
    }
    av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE);
}

// Learning the streams decodes a first picture of each video stream to know
// its size and pixel format, and of H.264 up to 20 to know its reordering
// delay: some 27 MB for a 4K picture, twice what a measuring worker needs
// otherwise. Measuring needs none of that once the size is known (from the
// header, or from the parser): the decoder skips every picture, and a
// stand-in pixel format, which nothing here reads, stops the search for one.
// Packets read meanwhile are dropped instead of kept for a decoder that
// never comes.
std::vector<AVDictionary*> headers_only(AVFormatContext* format) {
    format->flags |= AVFMT_FLAG_NOBUFFER;
    parse_sizes(format);
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO || !sized(par)) continue;
        if (par->format < 0) par->format = AV_PIX_FMT_YUV420P;
        av_dict_set(&options[i], "skip_frame", "all", 0);
    }
    return options;
}

} // namespace

Expected<InputFormatPtr> open_input(const std::string& path, Reading reading) {
    AVFormatContext* raw = nullptr;
    if (int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); err < 0)
        return make_error("cannot open " + path + ": " + av_error_text(err));
    InputFormatPtr format(raw);
    std::vector<AVDictionary*> options;
    if (reading == Reading::headers) options = headers_only(format.get());
    const int err =
        avformat_find_stream_info(format.get(), options.empty() ? nullptr : options.data());
    for (AVDictionary*& d : options)
        av_dict_free(&d);
    if (err < 0) return make_error("cannot read streams of " + path + ": " + av_error_text(err));
    return format;
}

Expected<int> find_video_stream(AVFormatContext* format) {
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return make_error("no video stream: " + av_error_text(index));
    return index;
}

Expected<VideoInput> open_video_input(const std::string& path, Reading reading) {
    auto format = open_input(path, reading);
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
