// rotate_and_resize_video against the ffmpeg program doing the same work:
// a 3840x2160 clip with audio, turned by 90 degrees, scaled to 1080x1920,
// libx264 and aac with the same thread counts, lookahead and bit rate. Each
// side runs in its own child process so that its peak memory can be read on
// its own; a last ffmpeg run with FFmpeg's and libx264's own thread and
// lookahead choices shows what those settings save in memory.
//
// The two alternate for a few rounds and each keeps its best time; the outputs
// must agree in frame count (and are printed with their bit rates).
//
// Usage: bench_reencode [work folder] [seconds=20] [cpus=4] [bitrate=1500k] [rounds=3]

#include "bench_process.h"
#include "media/rotateVideo.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kChild = "--child";

struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
};

// Video frames and average video bit rate of a written file.
struct Output {
    int frames = 0;
    double video_kbps = 0;
};

Output read_output(const std::string& path) {
    Output out;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        int64_t bytes = 0;
        while (index >= 0 && packet && av_read_frame(ctx, packet) >= 0) {
            if (packet->stream_index == index) {
                ++out.frames;
                bytes += packet->size;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (ctx->duration > 0) out.video_kbps = bytes * 8.0 / (ctx->duration / 1e6) / 1000;
    }
    avformat_close_input(&ctx);
    return out;
}

// Runs a program, this one included, in a child process of its own: its time
// and its own peak memory.
Run measure(const std::vector<std::string>& args) {
    const quevra::bench::Finished done = quevra::bench::run(args);
    return {done.exitCode == 0, done.usage.wall_seconds, done.usage.peak_mib};
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Our side of a round, in the child process measure() starts.
    if (argc == 6 && std::string(argv[1]) == kChild)
        return quevra::media::rotate_and_resize_video(argv[2], argv[3], 90, std::atoi(argv[4]),
                                                      1920, argv[5])
                   ? 0
                   : 1;
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quevra-bench";
    const std::string seconds = argc > 2 ? argv[2] : "20";
    const int cpus = argc > 3 ? std::atoi(argv[3]) : 4;
    const std::string bitrate = argc > 4 ? argv[4] : "1500k";
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    fs::create_directories(dir);
    const std::string clip = (dir / ("uhd_" + seconds + "s.mp4")).string();
    const std::string ours = (dir / "ours.mp4").string();
    const std::string theirs = (dir / "ffmpeg.mp4").string();

    if (!fs::exists(clip)) {
        std::printf("generating %s s of 3840x2160 at 30 fps with audio...\n", seconds.c_str());
        std::fflush(stdout);
        const Run made = measure({"ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=s=3840x2160:r=30:d=" + seconds,
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=f=440:sample_rate=48000:d=" + seconds,
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-b:v",
                                  "40M",
                                  "-c:a",
                                  "aac",
                                  clip + ".part.mp4"});
        if (!made.ok) return 1;
        fs::rename(clip + ".part.mp4", clip);
    }

    auto ours_run = [&] {
        return measure({"/proc/self/exe", kChild, clip, ours, std::to_string(cpus), bitrate});
    };
    // Same chain as ours: scale, square pixels, quarter turn counter-clockwise;
    // the same decoder threads, encoder threads and lookahead.
    auto ffmpeg_run = [&] {
        return measure({"ffmpeg",
                        "-nostdin",
                        "-v",
                        "error",
                        "-y",
                        "-threads",
                        std::to_string(cpus),
                        "-i",
                        clip,
                        "-vf",
                        "scale=1920:1080,setsar=1,transpose=cclock,format=yuv420p",
                        "-c:v",
                        "libx264",
                        "-threads",
                        std::to_string(cpus),
                        "-rc-lookahead",
                        "20",
                        "-b:v",
                        bitrate,
                        "-c:a",
                        "aac",
                        theirs});
    };
    // The ffmpeg program with FFmpeg's and libx264's own choices (decoder
    // threads by the machine's cores, the preset's 40-picture lookahead):
    // what the two settings save, in memory only.
    auto defaults_run = [&] {
        return measure({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
                        "scale=1920:1080,setsar=1,transpose=cclock,format=yuv420p", "-c:v",
                        "libx264", "-threads", std::to_string(cpus), "-b:v", bitrate, "-c:a", "aac",
                        (dir / "defaults.mp4").string()});
    };
    // Alternating rounds, best of each: a neighbour's load hits both alike.
    Run a;
    Run b;
    for (int round = 0; round < rounds; ++round) {
        const Run x = ours_run();
        const Run y = ffmpeg_run();
        if (!x.ok || !y.ok) {
            std::printf("a run failed (ours %s, ffmpeg %s)\n", x.ok ? "ok" : "failed",
                        y.ok ? "ok" : "failed");
            return 1;
        }
        std::printf("round %d: ours %.2f s, ffmpeg %.2f s\n", round + 1, x.seconds, y.seconds);
        std::fflush(stdout);
        if (round == 0 || x.seconds < a.seconds) a = x;
        if (round == 0 || y.seconds < b.seconds) b = y;
    }
    const Run defaults = defaults_run();
    if (!defaults.ok) {
        std::printf("the run with the encoder's defaults failed\n");
        return 1;
    }
    const Output mine = read_output(ours);
    const Output reference = read_output(theirs);
    std::printf("input: %s, angle 90, cpus %d, bitrate %s, %d rounds\n", clip.c_str(), cpus,
                bitrate.c_str(), rounds);
    std::printf("rotate_and_resize_video: best %.2f s, peak memory %.0f MiB, %d frames, %.0f "
                "kbit/s video\n",
                a.seconds, a.peak_mib, mine.frames, mine.video_kbps);
    std::printf("ffmpeg program:          best %.2f s, peak memory %.0f MiB, %d frames, %.0f "
                "kbit/s video\n",
                b.seconds, b.peak_mib, reference.frames, reference.video_kbps);
    std::printf("ffmpeg, FFmpeg's and libx264's own thread and lookahead choices: peak memory "
                "%.0f MiB\n",
                defaults.peak_mib);
    if (mine.frames != reference.frames) {
        std::printf("the outputs differ in frame count: not the same job\n");
        return 1;
    }
    std::printf("ratio (ours / ffmpeg): %.3f (target <= 1.05)\n", a.seconds / b.seconds);
    return 0;
}
