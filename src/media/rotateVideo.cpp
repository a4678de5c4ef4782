/*
 * Re-encodes a video to MP4 with H.264 picture and AAC sound, turned by quarter turns and scaled
 * down to a longest side. Reencode::run opens the input, sets up a video lane and, if there is
 * sound, an audio lane, then pushes each packet through decode, filter and encode, each of which
 * drains its stage into the next. At the end finish flushes the lanes before the trailer is
 * written. The stages share one packet and two frames, so everything runs in sequence on one
 * thread of calls. rotate_and_resize_video wraps this, turning errors and exceptions into a
 * diagnostic line and removing a failed output.
 */
#include "media/rotateVideo.h"

#include "common/diagnostics.h"
#include "media/av_handles.h"
#include "media/ffmpeg_log.h"
#include "media/filter_chain.h"
#include "media/max_side.h"
#include "media/video_input.h"
#include "platform/paths.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <filesystem>
#include <memory>
#include <system_error>

namespace quevra::media {

// Counter-clockwise quarter turns from 0 to 3. The remainder keeps the sign of the dividend in
// C++, hence the + 4: -90 gives -1, then 3, and 450 gives 5, then 1.
std::optional<int> quarter_turns(int angle) {
    if (angle % 90 != 0) return std::nullopt;
    return ((angle / 90) % 4 + 4) % 4;
}

const char* output_pixel_format(Size output) {
    // H.264 crops 4:2:0 pictures in steps of two pixels, so an odd side can
    // only be exact with full-resolution chroma.
    const bool even = output.width % 2 == 0 && output.height % 2 == 0;
    // A 1920 x 959 picture has an odd height and so takes yuv444p.
    return even ? "yuv420p" : "yuv444p";
}

namespace {

// Three turns counter-clockwise are one clockwise, and a half turn is two mirrorings. No turn
// gives an empty string, which join_filters leaves out.
const char* turn_filters(int turns) {
    switch (turns) {
    case 1:
        return "transpose=cclock";
    case 2:
        return "hflip,vflip";
    case 3:
        return "transpose=clock";
    default:
        return "";
    }
}

// Empty parts are skipped because two commas in a row would name a filter with no name, and FFmpeg
// would refuse the whole chain.
std::string join_filters(std::initializer_list<std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += ',';
        joined += part;
    }
    return joined;
}

// A null list means the encoder states no limits; otherwise the list ends with 0. With 48000 and
// 44100 on offer, 46000 takes 44100. A rate below everything on offer finds nothing and falls back
// to 48000.
int pick_sample_rate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    int best = 0;
    for (const int* rate = codec->supported_samplerates; *rate; ++rate) {
        if (*rate == wanted) return wanted;
        if (*rate<wanted&& * rate> best) best = *rate; // nearest below
    }
    return best ? best : 48000;
}

// The source's layout when the encoder takes it, else stereo.
std::string pick_channel_layout(const AVCodec* codec, const AVChannelLayout& source) {
    // A source of unspecified order knows only its channel count. The default layout for that
    // count gives it something the encoder's list can be compared with: two channels become
    // stereo.
    AVChannelLayout wanted{};
    if (source.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&wanted, source.nb_channels);
    else
        av_channel_layout_copy(&wanted, &source);
    bool supported = !codec->ch_layouts;
    for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels; ++l)
        if (av_channel_layout_compare(l, &wanted) == 0) supported = true;
    // The name is returned rather than the layout because open_audio needs it twice, for the
    // encoder and as text in the filter chain.
    char text[128] = "stereo";
    if (supported) av_channel_layout_describe(&wanted, text, sizeof text);
    av_channel_layout_uninit(&wanted);
    return text;
}

struct DictionaryDeleter {
    // av_dict_free wants the address of the pointer; the by-value parameter provides one.
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

// libx264 keeps rc-lookahead pictures of the output size, each with its
// quarter-size copy and analysis, on top of one picture per thread: about
// 7 MB a lookahead picture at 1080p. The preset's 40 made the encoder's own
// need about 470 MB at 1080p with 4 threads; 20 brings it near 340 MB at no
// measurable cost in quality at the same bit rate (src/media/README.md).
constexpr const char* kLookaheadFrames = "20";

DictionaryPtr encoder_options() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rc-lookahead", kLookaheadFrames, 0);
    return DictionaryPtr(options);
}

// One stream's way through decoder, filters and encoder into the output.
struct Lane {
    // Stays -1 when the file has no sound, which no packet's stream index equals.
    int input_index = -1;
    // This and output are borrowed: the format contexts in Reencode own the streams.
    AVStream* input = nullptr;
    AVStream* output = nullptr;
    CodecContextPtr decoder;
    // Null marks a lane not in use; open_output and finish skip it.
    CodecContextPtr encoder;
    FilterChain filters;
    int64_t start_offset = 0;          // input time base
    int64_t last_pts = AV_NOPTS_VALUE; // input time base, after the offset
    int64_t next_pts = 0;              // audio: where the last frame ended
    int64_t frames_encoded = 0;
    bool video = false;
};

// Does one conversion per object. The order in run matters: output_ must exist before the encoders
// open, because its format flags decide one of their settings, and the encoders must be open
// before open_output copies their parameters into the streams.
class Reencode {
  public:
    Expected<void> run(const std::string& input_file, const std::string& output_file, int angle,
                       int cpus, int max_side, const std::string& bitrate);

  private:
    Expected<void> open_video(int index, Size scaled, int turns, int cpus,
                              const std::string& bitrate);
    Expected<void> open_audio(int index);
    Expected<void> open_output(const std::string& output_file);
    Expected<void> decode(Lane& lane, const AVPacket* packet);
    Expected<void> filter(Lane& lane, AVFrame* frame);
    Expected<void> encode(Lane& lane, AVFrame* frame);
    Expected<void> finish(Lane& lane);

    // Members are destroyed in reverse order, so the lanes go before the two format contexts whose
    // streams they point to.
    InputFormatPtr input_;
    OutputFormatPtr output_;
    Lane video_;
    Lane audio_;
    FramePtr decoded_{av_frame_alloc()};
    FramePtr filtered_{av_frame_alloc()};
    // Serves both directions: it brings a read packet into decode and then carries encoded packets
    // out in encode. That works because the decoder holds its own reference once the packet is
    // sent, and avcodec_receive_packet clears the packet before filling it. Nothing may read the
    // input packet after the send.
    PacketPtr packet_{av_packet_alloc()};
};

Expected<void> Reencode::open_video(int index, Size scaled, int turns, int cpus,
                                    const std::string& bitrate) {
    AVFormatContext* in = input_.get();
    video_.video = true;
    video_.input_index = index;
    video_.input = in->streams[index];
    // Frame threads each hold pictures at the source's size (some 30 MB a
    // thread for 4K H.264), and FFmpeg's own choice grows with the machine's
    // cores: the decoder gets the encoder's thread count instead.
    auto decoder = open_decoder(video_.input, cpus > 0 ? cpus : 0);
    if (!decoder) return make_error(decoder.error());
    video_.decoder = std::move(*decoder);

    // Scaling before turning moves fewer pixels through the turn; the result
    // is the same picture.
    const Size out = turns % 2 ? Size{scaled.height, scaled.width} : scaled;
    // The order is fixed by the sizes: scaled is the size before the turn, out the one after. For
    // 1280 x 720 and one turn the part after upright_filters reads
    // scale=1280:720,setsar=1,transpose=cclock,format=yuv420p, and the picture leaves as 720 x
    // 1280.
    const std::string chain = join_filters(
        {upright_filters(video_.input),
         "scale=" + std::to_string(scaled.width) + ":" + std::to_string(scaled.height), "setsar=1",
         turn_filters(turns), std::string("format=") + output_pixel_format(out)});
    // The filters get the encoder's thread count, as FFmpeg's own tool does.
    auto filters = make_video_chain(video_.decoder.get(), video_.input->time_base,
                                    av_guess_frame_rate(in, video_.input, nullptr), chain,
                                    cpus > 0 ? cpus : 1);
    if (!filters) return make_error(filters.error());
    video_.filters = std::move(*filters);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return make_error("encoder libx264 not available");
    video_.encoder.reset(avcodec_alloc_context3(codec));
    if (!video_.encoder) return make_error("out of memory");
    AVCodecContext* enc = video_.encoder.get();
    AVFilterContext* sink = video_.filters.sink;
    // Size, pixel format and timing are read back from the end of the filter chain, so the encoder
    // is set up for exactly the frames it will get, sides already swapped by a turn.
    enc->width = av_buffersink_get_w(sink);
    enc->height = av_buffersink_get_h(sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->time_base = av_buffersink_get_time_base(sink);
    enc->framerate = av_buffersink_get_frame_rate(sink);
    // 0 leaves the number of threads to the encoder.
    enc->thread_count = cpus > 0 ? cpus : 0;
    // Passed as text so that FFmpeg parses it, suffixes such as 2M included. Text it rejects ends
    // the run before the output file is opened.
    if (int err = av_opt_set(enc, "b", bitrate.c_str(), 0); err < 0)
        return make_error("bit rate \"" + bitrate + "\": " + av_error_text(err));
    // MP4 keeps the codec's parameter sets in the file header, not in the stream. The flag has an
    // effect only if set before avcodec_open2.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    DictionaryPtr options = encoder_options();
    // avcodec_open2 frees the dictionary it is given and leaves one with the entries it did not
    // use. Ownership is therefore given up before the call and taken back right after, ahead of
    // the error check, so the leftovers are freed on failure too.
    AVDictionary* raw = options.release();
    const int err = avcodec_open2(enc, codec, &raw);
    options.reset(raw);
    if (err < 0) return make_error("cannot open libx264: " + av_error_text(err));
    // An entry left over was not recognised. Going on would quietly bring back the preset's
    // lookahead and its memory use.
    if (av_dict_count(options.get()) != 0) return make_error("libx264 took no rc-lookahead");
    return {};
}

Expected<void> Reencode::open_audio(int index) {
    audio_.input_index = index;
    audio_.input = input_->streams[index];
    auto decoder = open_decoder(audio_.input, 1);
    if (!decoder) return make_error(decoder.error());
    audio_.decoder = std::move(*decoder);
    const AVCodecContext* dec = audio_.decoder.get();
    // Both values feed the choices below and the filter chain, which cannot be built without them.
    if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0)
        return make_error("audio format unknown");

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return make_error("encoder aac not available");
    const int rate = pick_sample_rate(codec, dec->sample_rate);
    const std::string layout = pick_channel_layout(codec, dec->ch_layout);
    // The first format listed is taken, as the chain below converts to it anyway; planar float
    // stands in when the encoder lists none.
    const AVSampleFormat sample_fmt =
        codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;

    audio_.encoder.reset(avcodec_alloc_context3(codec));
    if (!audio_.encoder) return make_error("out of memory");
    AVCodecContext* enc = audio_.encoder.get();
    enc->sample_rate = rate;
    enc->sample_fmt = sample_fmt;
    // One tick per sample, so audio timestamps in the encoder are sample counts.
    enc->time_base = AVRational{1, rate};
    if (int err = av_channel_layout_from_string(&enc->ch_layout, layout.c_str()); err < 0)
        return make_error("channel layout " + layout + ": " + av_error_text(err));
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int err = avcodec_open2(enc, codec, nullptr); err < 0)
        return make_error("cannot open aac: " + av_error_text(err));

    // For 48000 Hz stereo in planar float this reads
    // aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo. It brings whatever the
    // decoder delivers to the encoder's exact settings.
    const std::string chain = "aresample=" + std::to_string(rate) +
                              ",aformat=sample_fmts=" + av_get_sample_fmt_name(sample_fmt) +
                              ":channel_layouts=" + layout;
    auto filters = make_audio_chain(dec, audio_.input->time_base, chain);
    if (!filters) return make_error(filters.error());
    audio_.filters = std::move(*filters);
    // The AAC encoder takes frames of exactly frame_size samples.
    if (!(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(audio_.filters.sink, static_cast<unsigned>(enc->frame_size));
    return {};
}

Expected<void> Reencode::open_output(const std::string& output_file) {
    // Video comes first, so it becomes stream 0 of the output and audio stream 1.
    for (Lane* lane : {&video_, &audio_}) {
        if (!lane->encoder) continue;
        lane->output = avformat_new_stream(output_.get(), nullptr);
        if (!lane->output) return make_error("out of memory");
        if (int err = avcodec_parameters_from_context(lane->output->codecpar, lane->encoder.get());
            err < 0)
            return make_error("stream parameters: " + av_error_text(err));
        // Only a wish: avformat_write_header may replace it with a time base of its own, which is
        // why encode rescales each packet to the stream's value.
        lane->output->time_base = lane->encoder->time_base;
        // Timestamps start where the file starts, as FFmpeg's own tools do.
        if (input_->start_time != AV_NOPTS_VALUE)
            lane->start_offset =
                av_rescale_q(input_->start_time, AV_TIME_BASE_Q, lane->input->time_base);
    }
    // The output file is created or truncated here, after both lanes have opened, so an unusable
    // input or setting is found before anything is written.
    if (int err = avio_open(&output_->pb, output_file.c_str(), AVIO_FLAG_WRITE); err < 0)
        return make_error("cannot write " + output_file + ": " + av_error_text(err));
    if (int err = avformat_write_header(output_.get(), nullptr); err < 0)
        return make_error("writing header: " + av_error_text(err));
    return {};
}

// A null packet tells the decoder that no more will come, and the loop then collects the pictures
// it held back. One packet may yield no frame or several, so the loop runs until the decoder asks
// for more input or reports its end.
Expected<void> Reencode::decode(Lane& lane, const AVPacket* packet) {
    // A damaged packet is skipped, as players do; the file fails only if no
    // picture at all comes out of it.
    if (avcodec_send_packet(lane.decoder.get(), packet) < 0 && packet) return {};
    while (true) {
        const int err = avcodec_receive_frame(lane.decoder.get(), decoded_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
        // Decoder errors end this packet without failing the run; errors from filter and encode do
        // stop it. The count of encoded frames, checked at the end of run, catches a file that
        // yields nothing.
        if (err < 0) return {};
        AVFrame* frame = decoded_.get();
        int64_t pts = frame->best_effort_timestamp;
        // With a time base of 1/90000 and a file starting at 1 s, the offset is 90000 and a frame
        // stamped 93000 moves to 3000.
        if (pts != AV_NOPTS_VALUE) pts -= lane.start_offset;
        // MP4 needs rising timestamps: a picture that repeats or goes back in
        // time is dropped, audio that overlaps is moved to where the previous
        // frame ended. Gaps are kept.
        if (lane.video) {
            // A picture without a timestamp goes one tick after the last one kept, or to 0 if it
            // is the first, and so passes the check below.
            if (pts == AV_NOPTS_VALUE)
                pts = lane.last_pts == AV_NOPTS_VALUE ? 0 : lane.last_pts + 1;
            if (lane.last_pts != AV_NOPTS_VALUE && pts <= lane.last_pts) {
                av_frame_unref(frame);
                continue;
            }
        } else {
            // With a time base of 1/48000 and a first frame of 1024 samples at 0, next_pts is
            // 1024: a frame stamped 1000 moves to 1024, and one stamped 2000 stays and leaves a
            // gap.
            if (pts == AV_NOPTS_VALUE || (lane.last_pts != AV_NOPTS_VALUE && pts < lane.next_pts))
                pts = lane.last_pts == AV_NOPTS_VALUE ? 0 : lane.next_pts;
            lane.next_pts = pts + av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate},
                                               lane.input->time_base);
        }
        // Set only for frames that go on, so a dropped picture does not move the mark the next one
        // is measured against.
        lane.last_pts = pts;
        frame->pts = pts;
        auto done = filter(lane, frame);
        av_frame_unref(frame);
        if (!done) return done;
    }
}

// A null frame ends the lane's input.
Expected<void> Reencode::filter(Lane& lane, AVFrame* frame) {
    // The source filter takes over the frame's references and leaves the frame blank, so the
    // caller's unref matters only when this fails.
    if (int err = av_buffersrc_add_frame(lane.filters.source, frame); err < 0)
        return make_error("filtering: " + av_error_text(err));
    while (true) {
        // Input and output frames need not pair up. With a sink set to 1024 samples, a frame of
        // 1152 at an unchanged rate gives one frame and leaves 128 samples waiting for the next
        // call.
        const int err = av_buffersink_get_frame(lane.filters.sink, filtered_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
        if (err < 0) return make_error("filtering: " + av_error_text(err));
        AVFrame* out = filtered_.get();
        out->pts = av_rescale_q(out->pts, av_buffersink_get_time_base(lane.filters.sink),
                                lane.encoder->time_base);
        // The source's frame types must not dictate the new group structure.
        out->pict_type = AV_PICTURE_TYPE_NONE;
        auto done = encode(lane, out);
        // The encoder keeps its own reference to what it needs; the frame must be emptied before
        // the sink fills it again.
        av_frame_unref(out);
        if (!done) return done;
    }
}

// A null frame starts the flush: the encoder holds pictures back for its lookahead, and the loop
// then writes out the packets still due.
Expected<void> Reencode::encode(Lane& lane, AVFrame* frame) {
    if (int err = avcodec_send_frame(lane.encoder.get(), frame); err < 0)
        return make_error(std::string("encoding: ") + av_error_text(err));
    // The flushing null is not a frame and must not count, or the check for an empty result in run
    // would pass.
    if (frame) ++lane.frames_encoded;
    while (true) {
        const int err = avcodec_receive_packet(lane.encoder.get(), packet_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
        if (err < 0) return make_error("encoding: " + av_error_text(err));
        packet_->stream_index = lane.output->index;
        // libx264 leaves durations unset; without one the last picture would
        // take no time and the file would end a frame early.
        const AVRational rate = lane.encoder->framerate;
        // The length of one frame in encoder ticks: at 30 frames a second and a time base of
        // 1/15360 it is 512. It is set before the rescale below, which converts durations along
        // with timestamps.
        if (lane.video && packet_->duration == 0 && rate.num > 0 && rate.den > 0)
            packet_->duration = av_rescale_q(1, av_inv_q(rate), lane.encoder->time_base);
        av_packet_rescale_ts(packet_.get(), lane.encoder->time_base, lane.output->time_base);
        // Takes over the packet's data and leaves packet_ blank for the next round. It may hold
        // packets back to order the two streams by time.
        if (int werr = av_interleaved_write_frame(output_.get(), packet_.get()); werr < 0)
            return make_error("writing: " + av_error_text(werr));
    }
}

// Flushes from front to back, since each stage may still release frames into the next. Ending the
// encoder first would make it refuse the pictures that the decoder and filters still hold.
Expected<void> Reencode::finish(Lane& lane) {
    if (!lane.encoder) return {};
    if (auto done = decode(lane, nullptr); !done) return done;
    if (auto done = filter(lane, nullptr); !done) return done;
    return encode(lane, nullptr);
}

Expected<void> Reencode::run(const std::string& input_file, const std::string& output_file,
                             int angle, int cpus, int max_side, const std::string& bitrate) {
    // The members allocate these while the object is built, where a failure cannot be returned, so
    // it is checked here.
    if (!decoded_ || !filtered_ || !packet_) return make_error("out of memory");
    const auto turns = quarter_turns(angle);
    if (!turns) return make_error("angle " + std::to_string(angle) + " is not a multiple of 90");
    std::error_code ec;
    // Opening the output truncates it, which would destroy an input still being read. Comparing
    // the files themselves also catches links and differently written paths. An output that does
    // not exist yet gives an error in ec and false, and passes.
    if (std::filesystem::equivalent(platform::path_from_utf8(input_file),
                                    platform::path_from_utf8(output_file), ec))
        return make_error("output would overwrite the input");
    auto input = open_video_input(input_file);
    if (!input) return make_error(input.error());
    input_ = std::move(input->format);
    const int video_index = input->index;
    auto measured_scaled = scaled_size(input_->streams[video_index], max_side);
    if (!measured_scaled) return make_error(measured_scaled.error());
    const Size scaled = *measured_scaled;

    AVFormatContext* out = nullptr;
    // The format is named outright, so the output is MP4 whatever its file extension.
    if (int err = avformat_alloc_output_context2(&out, nullptr, "mp4", output_file.c_str());
        err < 0)
        return make_error("output: " + av_error_text(err));
    output_.reset(out);

    if (auto ok = open_video(video_index, scaled, *turns, cpus, bitrate); !ok) return ok;
    // Passing the video's index prefers sound that belongs to the same programme. A negative
    // result means no usable audio stream, and the output is then silent.
    const int audio_index =
        av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, video_index, nullptr, 0);
    if (audio_index >= 0)
        if (auto ok = open_audio(audio_index); !ok) return ok;
    if (auto ok = open_output(output_file); !ok) return ok;

    while (true) {
        const int err = av_read_frame(input_.get(), packet_.get());
        if (err == AVERROR_EOF) break;
        // A read error mid-file (a truncated download) ends the input like EOF.
        if (err < 0) break;
        // Packets of other streams, such as subtitles or a second sound track, match no lane and
        // are dropped.
        Lane* lane = packet_->stream_index == video_.input_index   ? &video_
                     : packet_->stream_index == audio_.input_index ? &audio_
                                                                   : nullptr;
        Expected<void> done;
        if (lane) done = decode(*lane, packet_.get());
        av_packet_unref(packet_.get());
        if (!done) return done;
    }
    // Both lanes must be flushed before the trailer, which writes the index of all packets.
    if (auto done = finish(video_); !done) return done;
    if (auto done = finish(audio_); !done) return done;
    if (video_.frames_encoded == 0) return make_error("no picture could be decoded");
    if (int err = av_write_trailer(output_.get()); err < 0)
        return make_error("writing trailer: " + av_error_text(err));
    // Closed by hand because the last buffered bytes are written here, and an error such as a full
    // disk would go unreported if closing were left to the handle.
    if (int err = avio_closep(&output_->pb); err < 0)
        return make_error("closing output: " + av_error_text(err));
    return {};
}

} // namespace

bool rotate_and_resize_video(const std::string& input_file, const std::string& output_file,
                             int angle, int cpus, int max_side, const std::string& bitrate) {
    // Nothing is redirected: FFmpeg's log reaches the diagnostic output.
    route_ffmpeg_log();
    Expected<void> done = make_error("unknown failure");
    {
        Reencode reencode;
        try {
            done = reencode.run(input_file, output_file, angle, cpus, max_side, bitrate);
        } catch (const std::exception& e) { // OpenCV and allocation failures
            done = make_error(e.what());
        }
    } // every handle is closed here, before the output is removed
    if (done) return true;
    diag("Error rotating video: " + done.error());
    std::error_code ignored;
    // When run refuses because both paths are the same file, removing the output would delete the
    // source, so the comparison is repeated here.
    if (!std::filesystem::equivalent(platform::path_from_utf8(input_file),
                                     platform::path_from_utf8(output_file), ignored))
        std::filesystem::remove(platform::path_from_utf8(output_file), ignored);
    return false;
}

} // namespace quevra::media
