#include "media/extractFrame.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/filter_chain.h"
#include "media/getWidthHeight.h"
#include "media/max_side.h"
#include "media/video_input.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace quevra::media {
namespace {

double random_time(double duration) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, duration)(generator);
}

// The frame on screen at `target` (stream time base): the last one whose
// timestamp is not after it. Seeks to the key frame before and decodes from
// there, so only one group of pictures is read.
Expected<FramePtr> decode_from(AVFormatContext* format, int index, AVCodecContext* decoder,
                               int64_t seek_to, int64_t target) {
    // On failure, reading simply starts where it stands. The decoder is reset
    // either way: an earlier pass may have drained it.
    avformat_seek_file(format, index, INT64_MIN, seek_to, seek_to, 0);
    avcodec_flush_buffers(decoder);

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr shown;
    if (!packet || !frame) return make_error("out of memory");

    bool draining = false;
    while (true) {
        if (!draining) {
            const int err = av_read_frame(format, packet.get());
            if (err < 0) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else if (packet->stream_index == index) {
                // A damaged packet is skipped, as players do.
                avcodec_send_packet(decoder, packet.get());
                av_packet_unref(packet.get());
            } else {
                av_packet_unref(packet.get());
                continue;
            }
        }
        int err = 0;
        while ((err = avcodec_receive_frame(decoder, frame.get())) >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE && pts > target && shown) return shown;
            shown = std::move(frame);
            if (pts != AV_NOPTS_VALUE && pts > target) return shown;
            frame.reset(av_frame_alloc());
            if (!frame) return make_error("out of memory");
        }
        if (err == AVERROR_EOF || (draining && err == AVERROR(EAGAIN))) break;
        if (err != AVERROR(EAGAIN)) return make_error("decoding: " + av_error_text(err));
    }
    if (!shown) return make_error("no frame decoded");
    return shown;
}

Expected<FramePtr> decode_frame_at(AVFormatContext* format, int index, AVCodecContext* decoder,
                                   int64_t target, int64_t stream_start) {
    auto frame = decode_from(format, index, decoder, target, target);
    if (frame) return frame;
    // Some containers (MPEG-TS from camcorders) seek to a point that is no key
    // frame, and near the end nothing decodes after it: read from the start.
    return decode_from(format, index, decoder, stream_start, target);
}

// The decoded picture, turned upright, as 8-bit BGR (OpenCV's channel order).
Expected<FramePtr> to_bgr(const AVFormatContext* format, AVStream* stream,
                          const AVCodecContext* decoder, AVFrame* frame) {
    std::string filters = upright_filters(stream);
    filters += filters.empty() ? "format=bgr24" : ",format=bgr24";
    auto chain = make_video_chain(
        decoder, stream->time_base,
        av_guess_frame_rate(const_cast<AVFormatContext*>(format), stream, nullptr), filters);
    if (!chain) return make_error(chain.error());
    if (int err = av_buffersrc_add_frame(chain->source, frame); err < 0)
        return make_error("filtering: " + av_error_text(err));
    if (int err = av_buffersrc_add_frame(chain->source, nullptr); err < 0)
        return make_error("filtering: " + av_error_text(err));
    FramePtr bgr(av_frame_alloc());
    if (!bgr) return make_error("out of memory");
    if (int err = av_buffersink_get_frame(chain->sink, bgr.get()); err < 0)
        return make_error("filtering: " + av_error_text(err));
    return bgr;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

Expected<double> extract(const std::string& input_file, const std::string& output_file,
                         int max_side) {
    auto scaled = measure_scaled(input_file, max_side);
    if (!scaled) return make_error(scaled.error());
    const Size target = *scaled;
    route_ffmpeg_log(); // after OpenCV, which resets the FFmpeg log level

    auto format = open_input(input_file);
    if (!format) return make_error(format.error());
    auto index = find_video_stream(format->get());
    if (!index) return make_error(index.error());
    AVFormatContext* ctx = format->get();
    AVStream* stream = ctx->streams[*index];
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return make_error("no duration");

    auto decoder = open_decoder(stream, 0);
    if (!decoder) return make_error(decoder.error());

    const double t = random_time(static_cast<double>(ctx->duration) / AV_TIME_BASE);
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    const int64_t target_ts = av_rescale_q(start + static_cast<int64_t>(t * AV_TIME_BASE),
                                           AV_TIME_BASE_Q, stream->time_base);
    const int64_t stream_start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    auto frame = decode_frame_at(ctx, *index, decoder->get(), target_ts, stream_start);
    if (!frame) return make_error(frame.error());
    auto bgr = to_bgr(ctx, stream, decoder->get(), frame->get());
    if (!bgr) return make_error(bgr.error());

    const AVFrame* pic = bgr->get();
    const cv::Mat picture(pic->height, pic->width, CV_8UC3, pic->data[0],
                          static_cast<size_t>(pic->linesize[0]));
    cv::Mat resized;
    cv::resize(picture, resized, cv::Size(target.width, target.height), 0, 0, cv::INTER_NEAREST);
    std::vector<unsigned char> jpeg;
    if (!cv::imencode(".jpg", resized, jpeg)) return make_error("JPEG encoding failed");
    if (!write_file(output_file, jpeg)) return make_error("cannot write " + output_file);
    return t;
}

} // namespace

bool extract_random_frame(const std::string& input_file, const std::string& output_file,
                          int max_side) {
    Expected<double> t = make_error("unknown failure");
    try {
        t = extract(input_file, output_file, max_side);
    } catch (const std::exception& e) { // OpenCV reports errors by exception
        t = make_error(e.what());
    }
    if (!t) {
        diag("Error extracting frame: " + t.error());
        return false;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", *t);
    diag("Frame extracted successfully at time " + std::string(seconds) +
         " seconds: " + output_file);
    return true;
}

} // namespace quevra::media
