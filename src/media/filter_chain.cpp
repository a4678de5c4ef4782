/*
 * Turns a decoder's stream parameters and a piece of filter text into a configured libavfilter
 * graph that is ready for frames. The video and audio functions check that the format is known,
 * describe it as an argument string for the buffer source, and pass that to build, which creates
 * both ends, links the text between them and configures the result. Empty filter text becomes a
 * pass-through filter, as the parser needs something to link. The two end pointers stay valid only
 * as long as the graph they came from.
 */
#include "media/filter_chain.h"

#include "media/ffmpeg_log.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace quevra::media {
namespace {

Expected<FilterChain> build(const char* source_name, const char* sink_name,
                            const std::string& source_args, const std::string& filters,
                            int threads) {
    FilterChain chain;
    chain.graph.reset(avfilter_graph_alloc());
    if (!chain.graph) return make_error("out of memory");
    // Set before the first filter is created, since FFmpeg wants the thread count by then.
    chain.graph->nb_threads = threads;

    int err = avfilter_graph_create_filter(&chain.source, avfilter_get_by_name(source_name), "in",
                                           source_args.c_str(), nullptr, chain.graph.get());
    if (err < 0) return make_error("filter source (" + source_args + "): " + av_error_text(err));
    err = avfilter_graph_create_filter(&chain.sink, avfilter_get_by_name(sink_name), "out", nullptr,
                                       nullptr, chain.graph.get());
    if (err < 0) return make_error("filter sink: " + av_error_text(err));

    FilterInOutPtr outputs(avfilter_inout_alloc());
    FilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) return make_error("out of memory");
    // The names are seen from the filter text: its open input, "in", is fed by the source's
    // output, so the source goes in the outputs list. They are heap copies because freeing the
    // list frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = chain.source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = chain.sink;

    // The parser rewrites both list heads through these pointers, so the handles give up ownership
    // first and would otherwise free stale ones.
    AVFilterInOut* in_list = inputs.release();
    AVFilterInOut* out_list = outputs.release();
    err =
        avfilter_graph_parse_ptr(chain.graph.get(), filters.c_str(), &in_list, &out_list, nullptr);
    // parse_ptr leaves whatever it did not link in the lists; they are ours.
    inputs.reset(in_list);
    outputs.reset(out_list);
    // Checked only after both lists are owned again, so a failed parse does not leak them.
    if (err < 0) return make_error("filters \"" + filters + "\": " + av_error_text(err));
    if ((err = avfilter_graph_config(chain.graph.get(), nullptr)) < 0)
        return make_error("filters \"" + filters + "\": " + av_error_text(err));
    return chain;
}

} // namespace

Expected<FilterChain> make_video_chain(const AVCodecContext* decoder, AVRational time_base,
                                       AVRational frame_rate, const std::string& filters,
                                       int threads) {
    if (decoder->pix_fmt == AV_PIX_FMT_NONE || decoder->width <= 0 || decoder->height <= 0)
        return make_error("video picture format unknown");
    // An unknown aspect ratio has the numerator 0 and counts as square pixels.
    const AVRational sar =
        decoder->sample_aspect_ratio.num > 0 ? decoder->sample_aspect_ratio : AVRational{1, 1};
    // For a 1280x720 picture with format number 0 and time base 1/25 this gives
    // "video_size=1280x720:pix_fmt=0:time_base=1/25:pixel_aspect=1/1".
    std::string args =
        "video_size=" + std::to_string(decoder->width) + "x" + std::to_string(decoder->height) +
        ":pix_fmt=" + std::to_string(decoder->pix_fmt) +
        ":time_base=" + std::to_string(time_base.num) + "/" + std::to_string(time_base.den) +
        ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
    if (frame_rate.num > 0 && frame_rate.den > 0)
        args +=
            ":frame_rate=" + std::to_string(frame_rate.num) + "/" + std::to_string(frame_rate.den);
    return build("buffer", "buffersink", args, filters.empty() ? "null" : filters, threads);
}

Expected<FilterChain> make_audio_chain(const AVCodecContext* decoder, AVRational time_base,
                                       const std::string& filters) {
    if (decoder->sample_fmt == AV_SAMPLE_FMT_NONE || decoder->sample_rate <= 0 ||
        decoder->ch_layout.nb_channels <= 0)
        return make_error("audio sample format unknown");
    // When the decoder knows only the number of channels, FFmpeg's default layout for it stands
    // in, so 2 channels become stereo.
    AVChannelLayout layout{};
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &decoder->ch_layout);
    char layout_text[128] = {};
    av_channel_layout_describe(&layout, layout_text, sizeof layout_text);
    av_channel_layout_uninit(&layout);

    const std::string args = "time_base=" + std::to_string(time_base.num) + "/" +
                             std::to_string(time_base.den) +
                             ":sample_rate=" + std::to_string(decoder->sample_rate) +
                             ":sample_fmt=" + av_get_sample_fmt_name(decoder->sample_fmt) +
                             ":channel_layout=" + layout_text;
    return build("abuffer", "abuffersink", args, filters.empty() ? "anull" : filters, 1);
}

} // namespace quevra::media
