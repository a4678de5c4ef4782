// What each worker process role costs: the processor time to start and the
// resident memory it needs.
//
// Start: each role (scanner, preparation, upload) is run as a run starts it
// (its worker executable, found as the program finds it),
// its parameters on standard input, against a queue service of this program's
// own that has no work for it, so it starts, finds nothing and ends; its CPU
// time (user + system) and peak resident set come from wait4. Work: a
// headless run of a few clips and a 4K clip against the stand-in, whose
// worker processes are sampled every few milliseconds for their peak
// resident set (VmHWM); then a run with --auto-rotate, which re-encodes a
// 720p and the 4K clip in the correcting worker.
//
// Prints the measuring and the correcting worker's peaks in those runs, the
// worst role's peak memory, then last the worst role's median CPU time to
// start.
//   bench_worker_start [starts per role, default 15] [clips, default 6]
#include "bench_process.h"
#include "core/queueService.h"
#include "core/run_params.h"
#include "core/workerLaunch.h"
#include "platform/platform.h"
#include "run_setup.h"
#include "support/linux_command.h"
#include "support/uploader_process.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace quevra;
using namespace quevra::test;

namespace {

const char* const kRoles[] = {ROLE_SCANNER, ROLE_PREPARATION, ROLE_UPLOAD};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Lineage {
    long parent = 0;
    long group = 0;
};

// Parent and process group of every process, from /proc.
std::map<long, Lineage> parents() {
    std::map<long, Lineage> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0;
        if (rest >> state >> ppid >> pgrp) out[std::stol(name)] = {ppid, pgrp};
    }
    return out;
}

// The worker role of a process ("--worker ROLE" on its command line), or "".
std::string role_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--worker") return args[i + 1];
    return {};
}

double vm_hwm_mib(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// Peak resident set of every worker of a run, by role, while the run goes on.
class WorkerSampler {
  public:
    void watch(long root) {
        root_ = root;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ~WorkerSampler() { stop(); }
    std::map<std::string, double> peaks() {
        std::lock_guard lock(mu_);
        return peaks_;
    }
    std::size_t workers() {
        std::lock_guard lock(mu_);
        return seen_.size();
    }

  private:
    void loop() {
        while (!stop_) {
            const auto family = parents();
            for (const auto& [pid, lineage] : family) {
                if (!descends(family, pid)) continue;
                const std::string role = role_of(pid);
                if (role.empty()) continue;
                const double mib = vm_hwm_mib(pid);
                std::lock_guard lock(mu_);
                seen_.insert(pid);
                peaks_[role] = std::max(peaks_[role], mib);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A worker whose parent ended has been adopted by another process, so
    // the workers seen once stay known, and so does the process group a
    // scanner leads, which the workers it starts stay in after it ended.
    bool descends(const std::map<long, Lineage>& family, long pid) {
        std::lock_guard lock(mu_);
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            if (seen_.count(pid)) return true;
            const auto it = family.find(pid);
            if (it == family.end()) return false;
            if (it->second.parent == root_ || seen_.count(it->second.group)) return true;
            pid = it->second.parent;
        }
        return false;
    }

    long root_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, double> peaks_;
    std::set<long> seen_;
};

// `count` 720p transport streams and one 4K clip as phones and cameras
// write it: H.264 with B-frames at 60 Mbit/s and AAC in MP4.
bool make_clips(const fs::path& folder, const fs::path& scratch, int count) {
    fs::create_directories(folder);
    const fs::path seed = scratch / "seed.mts";
    if (!quevra::bench::make_seed_clip(seed, "size=1280x720:rate=25:duration=3",
                                       "-c:v libx264 -preset ultrafast -b:v 13M -minrate 13M "
                                       "-maxrate 13M -bufsize 13M"))
        return false;
    quevra::bench::write_unique_copies(seed, folder, count, 11);
    const fs::path uhd = scratch / "uhd.mp4";
    const std::string make_uhd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=3840x2160:rate=30:"
        "duration=2 -f lavfi -i sine=duration=2 -c:v libx264 -preset superfast -b:v 60M "
        "-pix_fmt yuv420p -c:a aac '" +
        uhd.string() + "'";
    if (!fs::exists(uhd) && test::run_linux_shell(make_uhd) != 0) {
        std::fprintf(stderr, "cannot make the 4K clip\n");
        return false;
    }
    fs::copy_file(uhd, folder / "uhd.mp4", fs::copy_options::overwrite_existing);
    return true;
}

// Peaks of a headless run's workers; false when the run did not complete.
bool sample_run(const StandinProcess& standin, const fs::path& folder, int files,
                const std::vector<std::string>& extra, std::map<std::string, double>& peaks,
                std::size_t& workers) {
    WorkerSampler sampler;
    UploaderOptions o;
    o.folder = folder;
    o.extra_args = extra;
    o.timeout = std::chrono::seconds(600);
    o.on_start = [&](long pid) { sampler.watch(pid); };
    const UploaderRun run = run_uploader(standin, o);
    sampler.stop();
    peaks = sampler.peaks();
    workers = sampler.workers();
    const std::string done = "传输状态：" + std::to_string(files) + "/" + std::to_string(files);
    if (run.exit_code != 0 || !run.contains(done)) {
        std::fprintf(stderr, "the run did not complete (exit %d):\n%s\n", run.exit_code,
                     run.output.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int clips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;

    StandinProcess standin;
    if (auto err = standin.start()) {
        std::fprintf(stderr, "stand-in: %s\n", err->c_str());
        return 1;
    }
    const fs::path work = standin.folder() / "worker-bench";
    const fs::path empty = work / "empty";
    const fs::path home = work / "home";
    const fs::path tmp = work / "tmp";
    for (const auto& d : {empty, home, tmp})
        fs::create_directories(d);

    auto server = QueueServer::start();
    if (!server) {
        std::fprintf(stderr, "queue service: %s\n", server.error().c_str());
        return 1;
    }
    RunParams params;
    params.queues = (*server)->address();
    params.settings_file = uploader_settings(standin).string();
    params.pathList = {{empty.string(), 2, "正片"}};
    params.uid = UserId{"10001", true};
    params.tel = "13800138000";
    params.activity_id = 101;
    params.tmpPath = tmp.string();
    params.cpuCount = static_cast<int>(platform::logical_processors());
    bench::RunOptions ro;
    ro.env = {"HOME=" + home.string()};
    ro.input = to_json(params);

    // Each role as a run starts it: its worker executable beside the program.
    std::map<std::string, std::string> exes;
    for (const char* role : kRoles) {
        exes[role] = worker_executable(role, QUEVRA_UPLOADER_EXE, params.autoRotate).string();
        std::printf("%-15s runs in %s\n", role, exes[role].c_str());
    }

    // A run that corrects the orientation starts its preparation in the
    // worker that also carries the face detector's libraries: for the log.
    RunParams correcting = params;
    correcting.autoRotate = true;
    bench::RunOptions correctingRo = ro;
    correctingRo.input = to_json(correcting);
    const std::string correctingExe =
        worker_executable(ROLE_PREPARATION, QUEVRA_UPLOADER_EXE, true).string();
    std::printf("%-15s runs in %s when the run corrects the orientation\n", ROLE_PREPARATION,
                correctingExe.c_str());

    // Starts: the roles take turns so that a neighbour's burst spreads over
    // all. The program itself in each role, which carries every library, is
    // measured alongside for the log.
    std::map<std::string, std::vector<double>> cpu, wall, rss, wholeCpu, wholeRss;
    std::vector<double> correctingCpu, correctingRss;
    for (int i = 0; i < starts; ++i) {
        const auto corrects =
            bench::run({correctingExe, "--worker", ROLE_PREPARATION}, correctingRo);
        if (corrects.exitCode != 0) {
            std::fprintf(stderr, "the correcting preparation worker ended with %d\n",
                         corrects.exitCode);
            return 1;
        }
        correctingCpu.push_back(corrects.usage.cpu_ms);
        correctingRss.push_back(corrects.usage.peak_mib);
        for (const char* role : kRoles) {
            const auto done = bench::run({exes[role], "--worker", role}, ro);
            const auto whole = bench::run({QUEVRA_UPLOADER_EXE, "--worker", role}, ro);
            if (done.exitCode != 0 || whole.exitCode != 0) {
                std::fprintf(stderr, "worker %s ended with %d (the program in its role: %d)\n",
                             role, done.exitCode, whole.exitCode);
                return 1;
            }
            cpu[role].push_back(done.usage.cpu_ms);
            wall[role].push_back(done.usage.wall_seconds * 1000);
            rss[role].push_back(done.usage.peak_mib);
            wholeCpu[role].push_back(whole.usage.cpu_ms);
            wholeRss[role].push_back(whole.usage.peak_mib);
        }
    }
    (*server)->stop();

    // What no worker that needs these libraries can start below.
    std::printf("an empty program linking only (median CPU, peak resident):\n");
    for (const auto& [what, exe] : {std::pair{"libcurl", QUEVRA_FLOOR_CURL_EXE},
                                    std::pair{"FFmpeg", QUEVRA_FLOOR_FFMPEG_EXE}}) {
        std::vector<double> c, m;
        for (int i = 0; i < starts; ++i) {
            const auto done = bench::run({exe});
            c.push_back(done.usage.cpu_ms);
            m.push_back(done.usage.peak_mib);
        }
        std::printf("  %-15s CPU %6.1f ms, peak resident %6.1f MiB\n", what, median(c),
                    *std::max_element(m.begin(), m.end()));
    }
    std::printf("the program itself in each role (median CPU, peak resident):\n");
    for (const char* role : kRoles)
        std::printf("  %-15s CPU %6.1f ms, peak resident %6.1f MiB\n", role, median(wholeCpu[role]),
                    *std::max_element(wholeRss[role].begin(), wholeRss[role].end()));

    std::printf("start with no work (%d times each; median, CPU = user + system):\n", starts);
    double worstCpu = 0, worstMemory = 0;
    for (const char* role : kRoles) {
        const double c = median(cpu[role]);
        const double peak = *std::max_element(rss[role].begin(), rss[role].end());
        worstCpu = std::max(worstCpu, c);
        worstMemory = std::max(worstMemory, peak);
        std::printf("  %-15s CPU %6.1f ms (least %.1f), wall %6.1f ms, peak resident %6.1f MiB\n",
                    role, c, *std::min_element(cpu[role].begin(), cpu[role].end()),
                    median(wall[role]), peak);
    }

    std::printf("  %-15s CPU %6.1f ms, peak resident %6.1f MiB, when the run corrects the "
                "orientation (not in the figures)\n",
                ROLE_PREPARATION, median(correctingCpu),
                *std::max_element(correctingRss.begin(), correctingRss.end()));

    // Work: a run of a few clips with the default counts.
    const fs::path folder = work / "media";
    if (!make_clips(folder, work, clips)) {
        std::fprintf(stderr, "cannot make the clips\n");
        return 1;
    }
    std::map<std::string, double> peaks;
    std::size_t workers = 0;
    if (!sample_run(standin, folder, clips + 1, {}, peaks, workers)) return 1;
    std::printf("a run of %d clips of 4.9 MB and one 4K MP4 of 15 MB (default counts, %zu "
                "workers seen): peak resident set\n",
                clips, workers);
    for (const char* role : kRoles) {
        const double peak = peaks.count(role) ? peaks[role] : 0;
        worstMemory = std::max(worstMemory, peak);
        std::printf("  %-15s %6.1f MiB\n", role, peak);
    }
    if (peaks.size() != std::size(kRoles)) {
        std::fprintf(stderr, "not every role was seen at work\n");
        return 1;
    }

    const double measuring = peaks[ROLE_PREPARATION];

    // Re-encoding holds frames and the encoder's buffers (libx264 with the
    // run's 4 threads and a lookahead of 20 pictures at 1080p): its own
    // figure, not in the worst role's.
    const fs::path two = work / "rotate";
    fs::create_directories(two);
    for (const char* name : {"clip0.mts", "uhd.mp4"}) {
        fs::copy_file(folder / name, two / name, fs::copy_options::overwrite_existing);
        std::ofstream(two / name, std::ios::app | std::ios::binary) << "rotate";
    }
    if (!sample_run(standin, two, 2, {"--auto-rotate"}, peaks, workers)) return 1;
    const double correctingPeak = peaks[ROLE_PREPARATION];

    std::printf("measuring worker (%s) in the run, 4K clip included (MiB): %.1f (target < 40)\n",
                ROLE_PREPARATION, measuring);
    std::printf("correcting worker (%s --auto-rotate) re-encoding the 720p and the 4K clip "
                "(MiB): %.1f\n",
                ROLE_PREPARATION, correctingPeak);
    std::printf("worker resident memory (MiB, worst role): %.1f (target < 40)\n", worstMemory);
    std::printf("worker CPU to start (ms, worst role): %.1f (target < 30)\n", worstCpu);
    return 0;
}
