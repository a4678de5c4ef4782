// A headless run of many small clips (a few KB each) against the stand-in,
// with the default worker counts: what each file costs besides its bytes
// (hashing, the MD5 check, probing, credentials, the upload requests, the
// confirmation, the worker messages). Prints last the files per second from
// the end of the login to the end of the run.
//   bench_many_files [files, default 3000]
#include "support/uploader_process.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using namespace quevra::test;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;

    StandinProcess standin;
    if (auto err = standin.start()) {
        std::fprintf(stderr, "stand-in: %s\n", err->c_str());
        return 1;
    }
    // One clip of about 5 KB; every file is a copy with a few unique bytes
    // after the last packet, so no two hashes agree.
    const fs::path folder = standin.folder() / "media";
    fs::create_directories(folder);
    const fs::path seed = standin.folder() / "seed.mts";
    if (std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                     "testsrc2=size=64x48:rate=5:duration=1 -c:v libx264 -preset ultrafast "
                     "-crf 40 -f mpegts '" +
                     seed.string() + "'")
                        .c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    std::mt19937_64 rng(5);
    std::uintmax_t total = 0;
    for (int i = 0; i < files; ++i) {
        const fs::path f = folder / ("clip" + std::to_string(i) + ".mts");
        fs::copy_file(seed, f, fs::copy_options::overwrite_existing);
        std::ofstream(f, std::ios::app | std::ios::binary) << rng() << i;
        total += fs::file_size(f);
    }

    UploaderOptions o;
    o.folder = folder;
    o.timeout = std::chrono::seconds(1800);
    std::optional<Clock::time_point> loggedIn;
    o.on_line = [&](const std::string& line) {
        if (!loggedIn && line.find("登录成功") != std::string::npos) loggedIn = Clock::now();
    };
    const auto t0 = Clock::now();
    const UploaderRun run = run_uploader(standin, o);
    const auto t1 = Clock::now();
    const std::string done = "传输状态：" + std::to_string(files) + "/" + std::to_string(files);
    if (run.exit_code != 0 || !run.contains(done) || !loggedIn) {
        std::fprintf(stderr, "the run did not complete (exit %d)\n", run.exit_code);
        return 1;
    }
    const double whole = std::chrono::duration<double>(t1 - t0).count();
    const double runSecs = std::chrono::duration<double>(t1 - *loggedIn).count();
    std::printf("files: %d of about %.1f KB\n", files, static_cast<double>(total) / files / 1e3);
    std::printf("the whole program, login included: %.2f s\n", whole);
    std::printf("the run, from the end of the login: %.2f s\n", runSecs);
    std::printf("files per second: %.0f (target >= 600)\n", files / runSecs);
    return 0;
}
