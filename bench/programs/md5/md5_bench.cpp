// Hashes a 1 GiB file with md5_file and with the md5sum program in the same
// run; prints both times and, last, the speed ratio (md5sum time / ours).
#include "bench_process.h"
#include "support/temp_folder.h"
#include "utils/md5.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const std::uintmax_t size = argc > 1 ? std::stoull(argv[1]) : (1ull << 30);
    const quevra::test::TempFolder folder("quevra-md5-bench");
    const fs::path file = folder / "data.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937_64 rng(1);
        for (auto& c : block)
            c = static_cast<char>(rng());
        for (std::uintmax_t done = 0; done < size; done += block.size()) {
            block[0] = static_cast<char>(done >> 20); // no two blocks alike
            out.write(block.data(), static_cast<std::streamsize>(
                                        std::min<std::uintmax_t>(block.size(), size - done)));
        }
    }
    // Warm the page cache so both sides read from memory.
    (void)quevra::md5_file(file);

    const auto t0 = Clock::now();
    const auto ours = quevra::md5_file(file);
    const double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();

    const auto t1 = Clock::now();
    const std::string theirs = quevra::bench::run({"md5sum", file.string()}).output.substr(0, 32);
    const double theirs_s = std::chrono::duration<double>(Clock::now() - t1).count();

    if (!ours || *ours != theirs) {
        std::printf("digests differ: ours %s, md5sum %s\n",
                    ours ? ours->c_str() : ours.error().c_str(), theirs.c_str());
        return 1;
    }
    std::printf("file size: %ju bytes\n", size);
    std::printf("md5_file: %.3f s (%.0f MB/s)\n", ours_s, size / ours_s / 1e6);
    std::printf("md5sum:   %.3f s (%.0f MB/s)\n", theirs_s, size / theirs_s / 1e6);
    std::printf("speed ratio md5_file/md5sum: %.3f (target >= 0.9)\n", theirs_s / ours_s);
    return 0;
}
