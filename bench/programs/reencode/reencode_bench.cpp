// rotate_and_resize_video against the ffmpeg program doing the same work:
// a 3840x2160 clip with audio, turned by 90 degrees, scaled to 1080x1920,
// libx264 and aac with the same thread count and bit rate. Each side runs in
// its own child process so that its peak memory can be read on its own.
//
// Usage: bench_reencode [work folder] [seconds=20] [cpus=4] [bitrate=1500k]

#include "media/rotateVideo.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
};

template <class Child> Run measure(Child child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) _exit(child());
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, took.count(), usage.ru_maxrss / 1024.0};
}

int exec(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror("execvp");
    return 127;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quevra-bench";
    const std::string seconds = argc > 2 ? argv[2] : "20";
    const int cpus = argc > 3 ? std::atoi(argv[3]) : 4;
    const std::string bitrate = argc > 4 ? argv[4] : "1500k";
    fs::create_directories(dir);
    const std::string clip = (dir / ("uhd_" + seconds + "s.mp4")).string();
    const std::string ours = (dir / "ours.mp4").string();
    const std::string theirs = (dir / "ffmpeg.mp4").string();

    if (!fs::exists(clip)) {
        std::printf("generating %s s of 3840x2160 at 30 fps with audio...\n", seconds.c_str());
        std::fflush(stdout);
        const Run made = measure([&] {
            return exec({"ffmpeg",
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
        });
        if (!made.ok) return 1;
        fs::rename(clip + ".part.mp4", clip);
    }

    const Run a = measure([&] {
        return quevra::media::rotate_and_resize_video(clip, ours, 90, cpus, 1920, bitrate) ? 0 : 1;
    });
    // Same chain as ours: scale, square pixels, quarter turn counter-clockwise.
    const Run b = measure([&] {
        return exec({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
                     "scale=1920:1080,setsar=1,transpose=cclock,format=yuv420p", "-c:v", "libx264",
                     "-threads", std::to_string(cpus), "-b:v", bitrate, "-c:a", "aac", theirs});
    });
    if (!a.ok || !b.ok) {
        std::printf("a run failed (ours %s, ffmpeg %s)\n", a.ok ? "ok" : "failed",
                    b.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("input: %s, angle 90, cpus %d, bitrate %s\n", clip.c_str(), cpus, bitrate.c_str());
    std::printf("rotate_and_resize_video: %.2f s, peak memory %.0f MiB, output %.1f MiB\n",
                a.seconds, a.peak_mib, fs::file_size(ours) / 1048576.0);
    std::printf("ffmpeg program:          %.2f s, peak memory %.0f MiB, output %.1f MiB\n",
                b.seconds, b.peak_mib, fs::file_size(theirs) / 1048576.0);
    std::printf("ratio (ours / ffmpeg): %.3f (target <= 1.1)\n", a.seconds / b.seconds);
    return 0;
}
