// One side of bench/windows_speed: the same measurement built for Linux and
// for Windows (run under Wine), so the two builds' figures compare on one
// machine in one run. Prints the best of `rounds` timings in seconds.
//   speed_probe md5 <file> <rounds>
//   speed_probe upload <endpoint> <file> <parts in flight> <rounds>
#include "platform/paths.h"
#include "storage/oss_client.h"
#include "storage/resumable_upload.h"
#include "utils/md5.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace quevra;
using Clock = std::chrono::steady_clock;

namespace {

// The bench's object storage stand-in takes these (bench/windows_speed).
const storage::Credentials kCred{"STS.bench", "bench-secret", "bench-token"};
constexpr const char* kBucket = "quevra-test";

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    double best = 1e300;
    if (mode == "md5" && argc == 4) {
        const auto file = platform::path_from_utf8(argv[2]);
        const int rounds = std::stoi(argv[3]);
        (void)md5_file(file); // the page cache warm for both builds
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            const auto digest = md5_file(file);
            const double s = seconds_since(t0);
            if (!digest) {
                std::fprintf(stderr, "md5_file failed: %s\n", digest.error().c_str());
                return 1;
            }
            best = std::min(best, s);
        }
    } else if (mode == "upload" && argc == 6) {
        const auto endpoint = storage::parse_endpoint(argv[2]);
        if (!endpoint) {
            std::fprintf(stderr, "bad endpoint %s\n", argv[2]);
            return 1;
        }
        const auto file = platform::path_from_utf8(argv[3]);
        const unsigned parts = static_cast<unsigned>(std::stoul(argv[4]));
        const int rounds = std::stoi(argv[5]);
        storage::OssClient client(kCred, *endpoint, kBucket);
        for (int r = 0; r < rounds; ++r) {
            storage::ResumableOptions opt;
            opt.partsInFlight = parts;
            const auto t0 = Clock::now();
            auto done = storage::resumable_upload(client, "probe-" + std::to_string(parts) + ".bin",
                                                  file, opt);
            const double s = seconds_since(t0);
            if (!done) {
                std::fprintf(stderr, "upload failed: %s\n", done.error().describe().c_str());
                return 1;
            }
            best = std::min(best, s);
        }
    } else {
        std::fprintf(stderr, "usage: speed_probe md5 <file> <rounds> | upload <endpoint> <file> "
                             "<parts> <rounds>\n");
        return 2;
    }
    std::printf("%.6f\n", best);
    return 0;
}
