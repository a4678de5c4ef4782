// Uploads one file to the OSS stand-in through link_proxy, a link like a
// venue's (40 ms round trip, 100 Mbit/s each way by default), with our
// resumable upload as a run drives it and with the official SDK's
// multipartUpload (ali-oss, its defaults), in alternating rounds; each keeps
// its best time. Ours runs as an upload worker does for one record: a client
// of its own, a look for the object already stored, then the upload from
// cpuCount parts in flight up to what the link rewards, checkpoints, and the
// hashed file's identity.
//
// Also measured, for the log only: fixed counts of parts in flight, the
// SDK with cpuCount parts in flight, and a batch of small files with a new
// client per file (as a run does) against one client whose connections stay
// warm.
//
// Prints last the ratio of the SDK's time to ours (higher is better for us).
//   bench_upload_link [MiB, default 128] [rounds, default 3] [rtt ms, default 40]
//                     [Mbit/s, default 100]
#include "bench_process.h"
#include "platform/platform.h"
#include "storage/checkpoint_store.h"
#include "storage/file_identity.h"
#include "storage/oss_client.h"
#include "storage/resumable_upload.h"
#include "support/temp_folder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quevra;
using namespace quevra::storage;
using Clock = std::chrono::steady_clock;

namespace {

const Credentials kCred{"STS.bench", "bench-secret", "bench-token"};
constexpr const char* kBucket = "quevra-test";

void make_file(const fs::path& file, std::uint64_t size, std::uint64_t seed) {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(seed);
    for (auto& c : block)
        c = static_cast<char>(rng());
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        std::memcpy(block.data(), &done, sizeof done); // no two blocks alike
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
    }
}

// Child: uploads the files one after another as an upload worker would, and
// prints the seconds. `warm`: one client for all, so its connections stay
// open from file to file; otherwise a new client per file, as a run makes.
int child(const std::string& endpoint, unsigned parallel, bool grows, bool warm,
          const std::string& keyPrefix, const std::vector<fs::path>& files) {
    // The preparation hashed the files before; not part of the upload.
    std::vector<FileIdentity> identities;
    for (const auto& f : files) {
        auto d = digest_file(f);
        if (!d) {
            std::fprintf(stderr, "cannot hash %s: %s\n", f.c_str(), d.error().message.c_str());
            return 1;
        }
        identities.push_back(d->identity);
    }
    const quevra::test::TempFolder checkpoints("quevra-link-cp");
    const CheckpointStore store(checkpoints);
    std::unique_ptr<OssClient> client;
    int status = 0;
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < files.size() && status == 0; ++i) {
        if (!warm || !client)
            client = std::make_unique<OssClient>(kCred, *parse_endpoint(endpoint), kBucket);
        const std::string key = keyPrefix + std::to_string(i) + ".bin";
        // A run first looks for the object stored by an earlier run.
        (void)client->headObject(key);
        ResumableOptions opt;
        opt.partsInFlight = parallel;
        if (grows) opt.maxPartsInFlight = std::max(parallel, kPartsInFlightOnALink);
        opt.checkpoints = &store;
        opt.expected = identities[i];
        std::uint64_t reports = 0;
        opt.progress = [&](std::uint64_t, std::uint64_t) { ++reports; };
        auto r = resumable_upload(*client, key, files[i], opt);
        if (!r) {
            std::fprintf(stderr, "upload failed: %s\n", r.error().describe().c_str());
            status = 1;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status == 0) std::printf("%.6f\n", secs);
    return status;
}

struct Setup {
    std::string endpoint; // the link's end, as our client names it
    int linkPort = 0;
    double linkBytesPerSecond = 0;
};

// Seconds of one upload in a child process, or a negative number on failure.
// `grows`: from `parallel` parts in flight up to what the link rewards, as a
// run does; otherwise exactly `parallel`.
double ours(const Setup& s, unsigned parallel, bool grows, bool warm, const std::string& keyPrefix,
            const std::vector<fs::path>& files) {
    std::vector<std::string> args{"/proc/self/exe",
                                  "--child",
                                  s.endpoint,
                                  std::to_string(parallel) + (grows ? "+" : ""),
                                  warm ? "warm" : "cold",
                                  keyPrefix};
    for (const auto& f : files)
        args.push_back(f.string());
    const auto done = bench::run(args);
    double secs = -1;
    if (done.exitCode != 0 || std::sscanf(done.output.c_str(), "%lf", &secs) != 1) return -1;
    return secs;
}

double sdk(const Setup& s, unsigned parallel, const std::string& key, const fs::path& file) {
    bench::RunOptions o;
    o.env = {std::string("NODE_PATH=") + QUEVRA_SDK_MODULES};
    const auto done =
        bench::run({QUEVRA_NODE, QUEVRA_SDK_UPLOAD_JS, std::to_string(s.linkPort), kBucket,
                    kCred.accessKeyId + ":" + kCred.accessKeySecret + ":" + kCred.securityToken,
                    file.string(), key, std::to_string(parallel)},
                   o);
    double secs = -1;
    if (done.exitCode != 0 || std::sscanf(done.output.c_str(), "%lf", &secs) != 1) return -1;
    return secs;
}

// Records a time (keeping the best), and prints it against the link's floor.
struct Best {
    double secs = 0;
    bool failed = false;
    void add(double s) {
        if (s < 0) {
            failed = true;
            return;
        }
        if (secs == 0 || s < secs) secs = s;
    }
};

void report(const char* what, double secs, std::uint64_t bytes, double floorSecs) {
    if (secs < 0) {
        std::printf("  %-52s failed\n", what);
        return;
    }
    std::printf("  %-52s %7.2f s  %6.1f Mbit/s  (%.0f %% of the link)\n", what, secs,
                static_cast<double>(bytes) * 8 / secs / 1e6, 100 * floorSecs / secs);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && std::string(argv[1]) == "--child")
        return child(argv[2], static_cast<unsigned>(std::stoul(argv[3])),
                     std::string(argv[3]).back() == '+', std::string(argv[4]) == "warm", argv[5],
                     std::vector<fs::path>(argv + 6, argv + argc));

    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 128;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const double rttMs = argc > 3 ? std::stod(argv[3]) : 40;
    const double mbit = argc > 4 ? std::stod(argv[4]) : 100;
    const unsigned cpuCount = platform::logical_processors();
    const std::uint64_t size = mib << 20;

    const quevra::test::TempFolder tmp("quevra-upload-link-bench");
    const fs::path& dir = tmp.path();
    fs::create_directories(dir / "data");
    const fs::path file = dir / "source.bin";
    make_file(file, size, 1);
    // Small files: a few parts each, where what each file costs besides its
    // bytes shows.
    constexpr int kSmallFiles = 16;
    constexpr std::uint64_t kSmallSize = 2 << 20;
    std::vector<fs::path> small;
    for (int i = 0; i < kSmallFiles; ++i) {
        small.push_back(dir / ("small" + std::to_string(i) + ".bin"));
        make_file(small.back(), kSmallSize, 100 + static_cast<std::uint64_t>(i));
    }

    int status = 0;
    {
        bench::Server standin;
        if (!standin.start(
                {QUEVRA_OSS_STANDIN, "--port", "0", "--data", (dir / "data").string(), "--cred",
                 kCred.accessKeyId + ":" + kCred.accessKeySecret + ":" + kCred.securityToken})) {
            std::fprintf(stderr, "cannot start the OSS stand-in\n");
            return 1;
        }
        char rttArg[32], mbitArg[32];
        std::snprintf(rttArg, sizeof rttArg, "%g", rttMs);
        std::snprintf(mbitArg, sizeof mbitArg, "%g", mbit);
        bench::Server link;
        if (!link.start({QUEVRA_LINK_PROXY, "--target", std::to_string(standin.port()), "--rtt-ms",
                         rttArg, "--mbit", mbitArg})) {
            std::fprintf(stderr, "cannot start the link\n");
            return 1;
        }
        Setup s;
        s.endpoint = "http://127.0.0.1:" + std::to_string(link.port());
        s.linkPort = link.port();
        s.linkBytesPerSecond = mbit * 1e6 / 8;
        std::printf("file: %llu MiB; stand-in on 127.0.0.1:%d behind the link on 127.0.0.1:%d; "
                    "cpuCount %u\n",
                    static_cast<unsigned long long>(mib), standin.port(), link.port(), cpuCount);

        // The link does what it is told.
        const auto checked =
            bench::run({QUEVRA_LINK_PROXY, "--check", "--rtt-ms", rttArg, "--mbit", mbitArg});
        std::fputs(checked.output.c_str(), stdout);
        if (checked.exitCode != 0) {
            std::fprintf(stderr, "the link check failed\n");
            status = 1;
        }
        {
            OssClient probe(kCred, *parse_endpoint(s.endpoint), kBucket);
            std::vector<double> ms;
            for (int i = 0; i < 6; ++i) {
                const auto t = Clock::now();
                (void)probe.headObject("absent");
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            }
            const double first = ms.front();
            ms.erase(ms.begin());
            std::sort(ms.begin(), ms.end());
            std::printf("HEAD to the stand-in through the link: %.1f ms on an open connection "
                        "(median of 5), %.1f ms on a new one\n",
                        ms[ms.size() / 2], first);
        }

        const double floorSecs = static_cast<double>(size) / s.linkBytesPerSecond;
        std::printf("the link's floor for the file: %.2f s\n", floorSecs);
        std::fflush(stdout);

        // The machine is shared: the two take turns, the first to go changing
        // from round to round, and each keeps its best.
        Best oursBest, sdkBest;
        for (int round = 1; round <= rounds; ++round) {
            std::printf("round %d:\n", round);
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == (round % 2 == 1);
                const std::string key = "link/r" + std::to_string(round);
                if (oursNow) {
                    const double t = ours(s, cpuCount, true, false, key + "-ours-", {file});
                    oursBest.add(t);
                    report(("ours as a run: from " + std::to_string(cpuCount) +
                            " parts in flight (cpuCount), more while the link rewards them")
                               .c_str(),
                           t, size, floorSecs);
                } else {
                    const double t = sdk(s, 0, key + "-sdk.bin", file);
                    sdkBest.add(t);
                    report("ali-oss multipartUpload, its defaults", t, size, floorSecs);
                }
                std::fflush(stdout);
            }
        }

        std::printf("what else the link would give (one round each, for the log):\n");
        for (unsigned parallel : std::set<unsigned>{cpuCount, cpuCount * 2, 8u}) {
            report(
                ("ours, exactly " + std::to_string(parallel) + " parts in flight").c_str(),
                ours(s, parallel, false, false, "link/p" + std::to_string(parallel) + "-", {file}),
                size, floorSecs);
            std::fflush(stdout);
        }
        report(("ali-oss multipartUpload, parallel " + std::to_string(cpuCount)).c_str(),
               sdk(s, cpuCount, "link/sdk-matching.bin", file), size, floorSecs);
        const std::uint64_t smallBytes = kSmallFiles * kSmallSize;
        const double smallFloor = static_cast<double>(smallBytes) / s.linkBytesPerSecond;
        std::printf("%d files of %llu MiB, %u parts in flight (best of 2 each):\n", kSmallFiles,
                    static_cast<unsigned long long>(kSmallSize >> 20), cpuCount);
        Best cold, warm;
        for (int round = 1; round <= 2; ++round) {
            cold.add(
                ours(s, cpuCount, true, false, "link/cold" + std::to_string(round) + "-", small));
            warm.add(
                ours(s, cpuCount, true, true, "link/warm" + std::to_string(round) + "-", small));
        }
        report("a new client per file (as a run does)", cold.failed ? -1 : cold.secs, smallBytes,
               smallFloor);
        report("one client, connections kept warm", warm.failed ? -1 : warm.secs, smallBytes,
               smallFloor);
        if (!cold.failed && !warm.failed)
            std::printf("  warm connections save %.0f ms per file\n",
                        1000 * (cold.secs - warm.secs) / kSmallFiles);

        if (oursBest.failed || sdkBest.failed || oursBest.secs <= 0 || sdkBest.secs <= 0) {
            std::fprintf(stderr, "an upload failed\n");
            status = 1;
        } else {
            std::printf("best: ours %.2f s, ali-oss %.2f s; a client that filled the link would "
                        "reach a ratio of %.2f\n",
                        oursBest.secs, sdkBest.secs, sdkBest.secs / floorSecs);
            std::printf("ratio (ali-oss time / ours) over %g ms RTT, %g Mbit/s: %.2f (target >= "
                        "1.2)\n",
                        rttMs, mbit, sdkBest.secs / oursBest.secs);
        }
    }
    return status;
}
