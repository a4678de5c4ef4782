#include "media/extractFrame.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/filter_chain.h"
#include "media/video_input.h"
#include "platform/paths.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// A decoder that has taken this many pictures past the capture time without
// giving one back will not give one from before it: H.264 holds back at most
// 16 pictures for reordering, frame threads one each.
int patience(const AVCodecContext* decoder) {
    return 16 + std::max(1, decoder->thread_count) + 4;
}

// Sends one packet; a decoder that first wants its output read is drained
// into `out` and asked again. A damaged packet is skipped, as players do.
Expected<void> send(AVCodecContext* decoder, const AVPacket* packet, std::vector<FramePtr>& out) {
    while (true) {
        const int err = avcodec_send_packet(decoder, packet);
        if (err != AVERROR(EAGAIN)) return {};
        FramePtr frame(av_frame_alloc());
        if (!frame) return make_error("out of memory");
        const int got = avcodec_receive_frame(decoder, frame.get());
        if (got < 0) return {}; // nothing to read after all: give up this packet
        out.push_back(std::move(frame));
    }
}

// A picture the decoder built on references it never had (after a seek into
// the middle of a group of pictures) or patched up after an error: grey or
// smeared, not what the file shows.
bool damaged(const AVFrame* frame) {
    return (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags != 0;
}

// Decodes from where the demuxer stands and returns the picture on screen at
// `target` (stream time base): the last one whose time is not after it. A
// pass that begins at the file's start takes its first picture for an
// earlier target (nothing is shown before it); a pass after a seek that
// yields no picture up to the target has landed too late and fails. After a
// seek, decoding starts at a key frame: pictures before it need references
// from before the seek point, and an HEVC decoder hands those out built on
// grey stand-ins without flagging them. A damaged picture at the target is a
// failure, not a reason to show the one before it.
Expected<FramePtr> decode_pass(AVFormatContext* format, int index, AVCodecContext* decoder,
                               int64_t target, bool from_start) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return make_error("out of memory");
    FramePtr shown;
    bool lost = false; // the latest picture up to the target was damaged
    std::vector<FramePtr> decoded;
    int packets_past_target = 0;
    bool keyed = from_start;
    bool draining = false;
    while (true) {
        if (!draining) {
            const int err = av_read_frame(format, packet.get());
            if (err < 0) {
                draining = true;
                if (auto sent = send(decoder, nullptr, decoded); !sent)
                    return make_error(sent.error());
            } else if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                continue;
            } else {
                const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                if (!from_start && !shown && dts != AV_NOPTS_VALUE && dts > target &&
                    ++packets_past_target > patience(decoder))
                    return make_error("no picture decodes before the capture time");
                keyed = keyed || (packet->flags & AV_PKT_FLAG_KEY);
                if (!keyed) {
                    av_packet_unref(packet.get());
                    continue;
                }
                auto sent = send(decoder, packet.get(), decoded);
                av_packet_unref(packet.get());
                if (!sent) return make_error(sent.error());
            }
        }
        int err = 0;
        while (true) {
            FramePtr frame(av_frame_alloc());
            if (!frame) return make_error("out of memory");
            err = avcodec_receive_frame(decoder, frame.get());
            if (err < 0) break;
            decoded.push_back(std::move(frame));
        }
        for (auto& frame : decoded) {
            const int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE || pts <= target) {
                lost = damaged(frame.get());
                if (lost)
                    shown.reset();
                else
                    shown = std::move(frame);
                continue;
            }
            if (shown) return shown;
            if (lost) return make_error("the picture at the capture time is damaged");
            if (!from_start) return make_error("decoding began after the capture time");
            if (damaged(frame.get())) return make_error("the first picture is damaged");
            return std::move(frame);
        }
        decoded.clear();
        if (err == AVERROR_EOF || (draining && err == AVERROR(EAGAIN))) break;
        if (err != AVERROR(EAGAIN)) return make_error("decoding: " + av_error_text(err));
    }
    if (lost) return make_error("the picture at the capture time is damaged");
    if (!shown) return make_error("no frame decoded");
    return shown;
}

// An opened video stream with its decoder.
struct Clip : VideoInput {
    CodecContextPtr decoder;
};

Expected<Clip> open_clip(const std::string& path) {
    auto video = open_video_input(path);
    if (!video) return make_error(video.error());
    Clip clip{std::move(*video), nullptr};
    auto decoder = open_decoder(clip.stream(), 0);
    if (!decoder) return make_error(decoder.error());
    clip.decoder = std::move(*decoder);
    return clip;
}

// The picture on screen at `target` (stream time base). Seeking is only a
// shortcut: a demuxer may compare decode times, which B-frames put before
// presentation times, or land on a picture that is no key frame (MPEG-TS
// has no index), and a stream with a single key frame decodes from nowhere
// but its start. Each seek that yields nothing goes further back; in the end
// the file is read from its start, as a player opens it.
Expected<FramePtr> frame_at(Clip& clip, const std::string& path, int64_t target) {
    const AVStream* stream = clip.stream();
    const int64_t first = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t second =
        std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, stream->time_base));
    for (int64_t back = 0; target - back > first; back = back ? back * 4 : second) {
        if (av_seek_frame(clip.format.get(), clip.index, target - back, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        avcodec_flush_buffers(clip.decoder.get());
        auto frame = decode_pass(clip.format.get(), clip.index, clip.decoder.get(), target, false);
        if (frame) return frame;
    }
    // Reopened rather than sought to the start: that seek can miss as well.
    auto reopened = open_clip(path);
    if (!reopened) return make_error(reopened.error());
    clip = std::move(*reopened);
    return decode_pass(clip.format.get(), clip.index, clip.decoder.get(), target, true);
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
    std::ofstream out(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

Expected<double> extract(const std::string& input_file, const std::string& output_file,
                         int max_side, const TimePicker& pick_time) {
    auto clip = open_clip(input_file);
    if (!clip) return make_error(clip.error());
    auto scaled = scaled_size(clip->stream(), max_side);
    if (!scaled) return make_error(scaled.error());
    const Size target = *scaled;
    const AVFormatContext* ctx = clip->format.get();
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return make_error("no duration");

    const double duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    const double t = std::clamp(pick_time(duration), 0.0, duration);
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    // Rounded down: in a coarse time base (1/25 in AVI) the nearest tick can
    // be the next picture, not yet on screen at t.
    const int64_t target_ts =
        av_rescale_q_rnd(start + static_cast<int64_t>(t * AV_TIME_BASE), AV_TIME_BASE_Q,
                         clip->stream()->time_base, AV_ROUND_DOWN);
    auto frame = frame_at(*clip, input_file, target_ts);
    if (!frame) return make_error(frame.error());
    auto bgr = to_bgr(clip->format.get(), clip->stream(), clip->decoder.get(), frame->get());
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

bool extract_frame_at(const std::string& input_file, const std::string& output_file, int max_side,
                      const TimePicker& pick_time) {
    route_ffmpeg_log();
    Expected<double> t = make_error("unknown failure");
    try {
        t = extract(input_file, output_file, max_side, pick_time);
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

bool extract_random_frame(const std::string& input_file, const std::string& output_file,
                          int max_side) {
    return extract_frame_at(input_file, output_file, max_side, random_time);
}

} // namespace quevra::media
