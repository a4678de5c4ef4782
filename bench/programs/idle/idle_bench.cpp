// CPU that a waiting run costs: the uploader (queue service, message pump)
// and its worker processes, measured over 10 s while every preparation worker
// waits on a backend that answers its MD5 check slowly and the upload workers
// poll for work. Prints the share of one core last.
#include "support/uploader_process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace quevra::test;

namespace {

// utime + stime of a process, in clock ticks; -1 when it is gone.
long long cpu_ticks(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoll(f);
        if (i == 15) stime = std::stoll(f);
    }
    return utime + stime;
}

// Every running process of the uploader executable.
std::set<long> uploader_processes() {
    std::set<long> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && exe.filename() == "quevra-uploader") out.insert(std::stol(name));
    }
    return out;
}

} // namespace

int main() {
    StandinProcess standin;
    if (auto err = standin.start({{"checkmd5=slow:30000"}, {}, std::nullopt})) {
        std::fprintf(stderr, "stand-in: %s\n", err->c_str());
        return 1;
    }
    const fs::path folder = standin.folder() / "media";
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i)
        std::ofstream(folder / ("f" + std::to_string(i) + ".mp3")) << "audio " << i;

    std::atomic<int> uploaders{0};
    UploaderOptions o;
    o.folder = folder;
    o.extra_args = {"--create", "2", "--up-loader", "2"};
    o.timeout = std::chrono::seconds(25);
    o.on_line = [&](const std::string& line) {
        if (line.find("上传文件进程启动") != std::string::npos) ++uploaders;
    };
    UploaderRun run;
    std::thread runner([&] { run = run_uploader(standin, o); });

    for (int i = 0; i < 200 && uploaders < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (uploaders < 2) {
        std::fprintf(stderr, "the upload workers did not start\n");
        runner.join();
        return 1;
    }
    const std::set<long> pids = uploader_processes();
    long long before = 0, after = 0;
    for (long p : pids)
        before += std::max(0LL, cpu_ticks(p));
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (long p : pids)
        after += std::max(0LL, cpu_ticks(p));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    runner.join(); // the run is cut off by its time limit

    const double cpu =
        static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("uploader processes measured: %zu\n", pids.size());
    std::printf("CPU time over %.1f s: %.2f s\n", seconds, cpu);
    std::printf("CPU of a waiting run (%% of one core): %.2f (target < 5)\n",
                100.0 * cpu / seconds);
    return 0;
}
