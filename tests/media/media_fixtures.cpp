/*
 * Makes test clips with the ffmpeg program and reads back what the tests compare: stream facts,
 * picture times, brightness, open handles and log lines. Commands run in a Linux shell, so paths
 * put into them go through shell_path first, while libavformat and OpenCV open files in this
 * process by the path as given. The readers report failure through their result, such as an empty
 * MediaInfo, an empty list or -1, and leave the judgement to the calling test.
 */
#include "media_fixtures.h"

#include "support/linux_command.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace quevra::media::test {

// ASSERT_EQ needs a void function and returns from this one only. After a failed command the test
// is marked as failed, but callers such as make_clip go on and still return their path.
void run_ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + arguments;
    ASSERT_EQ(quevra::test::run_linux_shell(command), 0) << command;
}

// Single quotes keep spaces and shell characters literal, so the path itself must hold no single
// quote.
std::string shell_path(const std::string& path) {
    return "'" + quevra::test::linux_path(path) + "'";
}

// With {320, 240, "10", 1.0} the picture source becomes testsrc2=s=320x240:r=10:d=1. Inputs must
// come before the codec options, because ffmpeg applies options to the next file named.
std::string make_clip(const TempDir& dir, const std::string& name, const Clip& clip) {
    const std::string path = dir.file(name);
    std::ostringstream args;
    args << "-f lavfi -i testsrc2=s=" << clip.width << "x" << clip.height << ":r=" << clip.rate
         << ":d=" << clip.seconds;
    if (clip.audio) args << " -f lavfi -i sine=f=440:sample_rate=48000:d=" << clip.seconds;
    if (clip.extension == "avi") {
        args << " -c:v mpeg4 -q:v 8";
        if (clip.audio) args << " -c:a pcm_s16le";
    } else {
        args << " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
        if (clip.audio) args << " -c:a aac";
    }
    if (clip.extension == "mts") args << " -f mpegts";
    // The extra options stand just before the output path, so they act on the output and can
    // override the codec options above.
    args << " " << clip.extra << " " << shell_path(path);
    run_ffmpeg(args.str());
    return path;
}

// The white 160x120 box fills the upper left quarter of a black 320x240 picture, so
// brightest_quarter gives 0 here and 1 after a clockwise quarter turn.
std::string make_marked_clip(const TempDir& dir, const std::string& name,
                             const std::string& extra) {
    const std::string path = dir.file(name);
    run_ffmpeg("-f lavfi -i 'color=black:s=320x240:r=10:d=0.5,"
               "drawbox=x=0:y=0:w=160:h=120:color=white:t=fill' "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
               extra + " " + shell_path(path));
    return path;
}

namespace {

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// A failed avformat_open_input frees its context itself. Once it succeeds, Input takes ownership
// before the stream search, so the early return closes the file too.
Input open(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    Input input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
    return input;
}

} // namespace

// The pointer leads into this object's streams: it is valid only while the MediaInfo lives and its
// list is unchanged. Null when no stream has the type.
const StreamInfo* MediaInfo::first(const std::string& type) const {
    for (const auto& stream : streams)
        if (stream.type == type) return &stream;
    return nullptr;
}

MediaInfo read_media_info(const std::string& path) {
    MediaInfo info;
    Input input = open(path);
    if (!input) return info;
    // The container's duration is in microseconds: 2000000 becomes 2.0 seconds. An unknown one
    // counts as 0.
    info.duration = input->duration == AV_NOPTS_VALUE ? 0 : input->duration / 1e6;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const AVCodecParameters* par = st->codecpar;
        StreamInfo s;
        // The name is null for an unknown media type, and a std::string must not be built from
        // null.
        s.type = av_get_media_type_string(par->codec_type)
                     ? av_get_media_type_string(par->codec_type)
                     : "";
        s.codec = avcodec_get_name(par->codec_id);
        s.width = par->width;
        s.height = par->height;
        // A format of -1 means the pixel format is unknown and has no name to look up.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->format >= 0)
            s.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        s.display_matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        info.streams.push_back(s);
    }
    return info;
}

// Reads packets without decoding them. They arrive in decode order, which B-frames make differ
// from display order, hence the sort. Times are then shifted to start at 0, since a transport
// stream may begin later: 1.48, 1.56, 1.52 becomes 0, 0.04, 0.08.
std::vector<double> video_times(const std::string& path) {
    std::vector<double> times;
    Input input = open(path);
    if (!input) return times;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return times;
    const AVRational tb = input->streams[index]->time_base;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.get(), packet) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE)
            times.push_back(packet->pts * av_q2d(tb));
        // Outside the condition, because packets of other streams hold a buffer to release as
        // well.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    std::sort(times.begin(), times.end());
    const double first = times.empty() ? 0 : times.front();
    for (double& t : times)
        t -= first;
    return times;
}

double ffprobe_duration(const std::string& path) {
    // Into a file: the Windows build's tests get no output of a Linux program.
    const std::string answer = path + ".duration";
    const std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                shell_path(path) + " > " + shell_path(answer);
    if (quevra::test::run_linux_shell(command) != 0) return -1;
    std::ifstream in(answer);
    double seconds = -1;
    in >> seconds;
    // A failed extraction, as on "N/A", sets seconds to 0, so the stream's state has to decide,
    // not the value.
    return in ? seconds : -1;
}

// Quarters count 0 upper left, 1 upper right, 2 lower left, 3 lower right. A file imread cannot
// decode is taken for a video, and its first picture is written beside it as a PNG. Gives -1 if
// that fails too.
int brightest_quarter(const std::string& video_or_picture) {
    cv::Mat picture = cv::imread(video_or_picture, cv::IMREAD_GRAYSCALE);
    if (picture.empty()) {
        // A video's first picture, as the ffmpeg program decodes it.
        const std::string first = video_or_picture + ".first.png";
        const std::string command = "ffmpeg -nostdin -v error -y -i " +
                                    shell_path(video_or_picture) + " -frames:v 1 " +
                                    shell_path(first);
        if (quevra::test::run_linux_shell(command) != 0) return -1;
        picture = cv::imread(first, cv::IMREAD_GRAYSCALE);
        if (picture.empty()) return -1;
    }
    const int w = picture.cols / 2;
    const int h = picture.rows / 2;
    const std::array<cv::Rect, 4> quarters = {cv::Rect(0, 0, w, h), cv::Rect(w, 0, w, h),
                                              cv::Rect(0, h, w, h), cv::Rect(w, h, w, h)};
    int best = 0;
    // Below any possible mean, so even an all-black picture yields a quarter; on a tie the lower
    // number wins.
    double best_mean = -1;
    for (int q = 0; q < 4; ++q) {
        const double m = cv::mean(picture(quarters[q]))[0];
        if (m > best_mean) best_mean = m, best = q;
    }
    return best;
}

#ifdef _WIN32
// GetProcessHandleCount gives 0 under Wine; the system's table of handles,
// which Wine keeps as well, lists ours.
int open_handles() {
    // The system fills these two structs, so field order and widths must stay as they are: an
    // Entry takes 40 bytes in a 64-bit build.
    struct Entry {
        void* object;
        ULONG_PTR process;
        ULONG_PTR handle;
        ULONG access;
        USHORT creator;
        USHORT type;
        ULONG attributes;
        ULONG reserved;
    };
    struct Table {
        ULONG_PTR count;
        ULONG_PTR reserved;
        // Stands for as many entries as count says; they run on through the buffer.
        Entry entries[1];
    };
    const auto extendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
    const auto tooSmall = static_cast<NTSTATUS>(0xC0000004L);
    // Elements of ULONG_PTR give the buffer the alignment Table needs. It starts at 128 KiB in a
    // 64-bit build and doubles until the table fits.
    std::vector<ULONG_PTR> buffer(1 << 14);
    NTSTATUS status;
    while ((status = ::NtQuerySystemInformation(
                extendedHandleInformation, buffer.data(),
                static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), nullptr)) == tooSmall)
        buffer.resize(buffer.size() * 2);
    if (status != 0) return -1;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    const ULONG_PTR self = ::GetCurrentProcessId();
    int count = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i)
        if (table->entries[i].process == self) ++count;
    return count;
}
#else
// The iterator's own descriptor is counted too, so only the difference between two calls means
// something.
int open_handles() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
#endif

// Searching backwards from position 0 can match only at the line's start, so a prefix further
// along is not counted.
int count_lines_starting_with(const std::string& output, const std::string& prefix) {
    std::istringstream lines(output);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

} // namespace quevra::media::test
