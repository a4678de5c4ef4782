// A headless run of many small clips (a few KB each) against the stand-in,
// with the default worker counts: what each file costs besides its bytes
// (hashing, the MD5 check, probing, credentials, the upload requests, the
// confirmation, the worker messages). Prints last the files per second from
// the end of the login to the end of the run.
//   bench_many_files [files, default 3000]
#include "run_setup.h"
#include "support/uploader_process.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace fs = std::filesystem;
using namespace quevra::test;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;

    StandinProcess standin;
    const auto media = quevra::bench::start_standin_with_media(standin);
    if (!media) return 1;
    const fs::path& folder = *media;
    // Copies of one clip of about 5 KB.
    const fs::path seed = standin.folder() / "seed.mts";
    if (!quevra::bench::make_seed_clip(seed, "size=64x48:rate=5:duration=1",
                                       "-c:v libx264 -preset ultrafast -crf 40"))
        return 1;
    const std::uintmax_t total = quevra::bench::write_unique_copies(seed, folder, files, 5);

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
