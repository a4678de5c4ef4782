// Whole headless runs against the stand-in that upload 200 MB (four files of
// 50 MB, two upload workers, their parts in parallel) under a rate limit, for
// three limits. The achieved rate is the bytes over the time from the first
// transfer's start to the last one's confirmation, as the run's own log lines
// show them. Prints each limit's rate and, last, the ratio for 20 MB/s against
// both of its bounds.
//   bench_bandwidth [MB in all, default 200]
#include "run_setup.h"
#include "support/uploader_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using namespace quevra::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 4;

struct Measured {
    double seconds = 0;
    bool ok = false;
};

Measured run_with_limit(const StandinProcess& standin, const fs::path& folder, double limit_mb) {
    std::mutex mu;
    std::optional<Clock::time_point> first_start;
    Clock::time_point last_done{};
    int done = 0;
    UploaderOptions o;
    o.folder = folder;
    o.timeout = std::chrono::seconds(900);
    o.extra_args = {"--limit", std::to_string(limit_mb), "--up-loader", "2"};
    o.on_line = [&](const std::string& line) {
        const auto now = Clock::now();
        std::lock_guard lock(mu);
        if (line.find(",开始传输") != std::string::npos && !first_start) first_start = now;
        if (line.find(",传输成功") != std::string::npos) {
            last_done = now;
            ++done;
        }
    };
    const UploaderRun run = run_uploader(standin, o);
    std::lock_guard lock(mu);
    if (run.exit_code != 0 || done != kFiles || !first_start) {
        std::fprintf(stderr, "the run at %.1f MB/s did not complete (exit %d, %d files)\n%s\n",
                     limit_mb, run.exit_code, done, run.output.c_str());
        return {};
    }
    return {std::chrono::duration<double>(last_done - *first_start).count(), true};
}

} // namespace

int main(int argc, char** argv) {
    const int total_mb = argc > 1 ? std::atoi(argv[1]) : 200;
    std::mt19937_64 rng(11);
    double ratio20 = 0;
    for (const double limit : {10.0, 40.0, 20.0}) {
        // A fresh stand-in each time: the bucket must not hold the files yet.
        StandinProcess standin;
        const auto media = quevra::bench::start_standin_with_media(standin);
        if (!media) return 1;
        const fs::path& folder = *media;
        std::uintmax_t bytes = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path f = folder / ("take" + std::to_string(i) + ".mp3");
            std::ofstream out(f, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (int mb = 0; mb < total_mb / kFiles; ++mb) {
                for (std::size_t b = 0; b < block.size(); b += 8) {
                    const std::uint64_t v = rng();
                    std::memcpy(block.data() + b, &v, 8);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            out.close();
            bytes += fs::file_size(f);
        }
        const Measured m = run_with_limit(standin, folder, limit);
        if (!m.ok) return 1;
        const double rate = static_cast<double>(bytes) / 1e6 / m.seconds;
        std::printf("limit %.0f MB/s: %.1f MB in %.2f s, %.2f MB/s, ratio %.3f\n", limit,
                    static_cast<double>(bytes) / 1e6, m.seconds, rate, rate / limit);
        if (limit == 20.0) ratio20 = rate / limit;
        std::fflush(stdout);
    }
    // Within 0.9 to 1.02: two figures, the lower bound first.
    std::printf("achieved rate / limit (20 MB/s), low side: %.3f (target >= 0.9)\n", ratio20);
    std::printf("achieved rate / limit (20 MB/s), high side: %.3f (target <= 1.02)\n", ratio20);
    return 0;
}
