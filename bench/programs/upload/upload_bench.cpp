// Uploads a 1 GiB file to the OSS stand-in on loopback with 2 and with 4 parts
// in flight, and the same file with `curl -T` (one PUT, signed the same way)
// in the same run. Each upload runs in a child process so its peak memory
// (VmHWM) is its own. Prints MB/s for each, then the largest peak memory of
// our uploads and last the ratio of our best speed to curl's.
//   upload_bench [size in MiB, default 1024] [rounds, default 2]
#include "bench_process.h"
#include "storage/oss_client.h"
#include "storage/oss_signer.h"
#include "storage/resumable_upload.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quevra::storage;
using Clock = std::chrono::steady_clock;

namespace {

const Credentials kCred{"STS.bench", "bench-secret", "bench-token"};
constexpr const char* kBucket = "quevra-test";

long vm_hwm_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Child: one resumable upload; prints seconds and peak memory.
int child(const std::string& endpoint, const fs::path& file, unsigned parallel) {
    const long before = vm_hwm_kib();
    OssClient client(kCred, *parse_endpoint(endpoint), kBucket);
    ResumableOptions opt;
    opt.partsInFlight = parallel;
    std::uint64_t reports = 0;
    opt.progress = [&](std::uint64_t, std::uint64_t) { ++reports; };
    const auto t0 = Clock::now();
    auto r = resumable_upload(client, "bench-" + std::to_string(parallel) + ".bin", file, opt);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
        std::fprintf(stderr, "upload failed: %s\n", r.error().describe().c_str());
        return 1;
    }
    std::printf("%.6f %ld %ld %llu\n", secs, before, vm_hwm_kib(),
                static_cast<unsigned long long>(reports));
    return 0;
}

bool start_standin(quevra::bench::Server& standin, const fs::path& data) {
    return standin.start(
        {QUEVRA_OSS_STANDIN, "--port", "0", "--data", data.string(), "--cred",
         kCred.accessKeyId + ":" + kCred.accessKeySecret + ":" + kCred.securityToken});
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child")
        return child(argv[2], argv[3], static_cast<unsigned>(std::stoul(argv[4])));

    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 2;
    const std::uint64_t size = mib << 20;
    const quevra::test::TempFolder tmp("quevra-upload-bench");
    const fs::path& dir = tmp.path();
    fs::create_directories(dir / "data");
    const fs::path file = dir / "source.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937_64 rng(1);
        for (auto& c : block)
            c = static_cast<char>(rng());
        for (std::uint64_t done = 0; done < size; done += block.size()) {
            std::memcpy(block.data(), &done, sizeof done); // no two blocks alike
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    int status = 0;
    {
        quevra::bench::Server standin;
        if (!start_standin(standin, dir / "data")) {
            std::fprintf(stderr, "cannot start the OSS stand-in\n");
            return 1;
        }
        const std::string endpoint = "http://127.0.0.1:" + std::to_string(standin.port());
        const double mb = static_cast<double>(size) / 1e6;
        std::printf("file: %llu MiB, stand-in on 127.0.0.1:%d\n",
                    static_cast<unsigned long long>(mib), standin.port());

        // The machine is shared: the three uploads take turns for `rounds`
        // rounds and each keeps its best time, so a neighbour's burst does not
        // decide the comparison.
        double curlRate = 0, best = 0, worstPeak = 0;
        for (int round = 1; round <= rounds; ++round) {
            // curl: one signed PUT of the whole file.
            SignInput in;
            in.verb = "PUT";
            in.contentType = "application/octet-stream";
            in.date = http_date(std::time(nullptr));
            in.headers = {{"x-oss-security-token", kCred.securityToken}};
            in.bucket = kBucket;
            in.key = "curl.bin";
            const auto t0 = Clock::now();
            const auto curl = quevra::bench::run(
                {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", file.string(), "-H",
                 "Expect:", "-H", "Date: " + in.date, "-H", "Content-Type: " + in.contentType, "-H",
                 "x-oss-security-token: " + kCred.securityToken, "-H",
                 "Authorization: " + authorization_v1(kCred, in),
                 endpoint + "/" + kBucket + "/curl.bin"});
            const double curlSecs = std::chrono::duration<double>(Clock::now() - t0).count();
            if (curl.exitCode != 0 || curl.output != "200") {
                std::fprintf(stderr, "curl -T failed (exit %d, status %s)\n", curl.exitCode,
                             curl.output.c_str());
                status = 1;
            }
            curlRate = std::max(curlRate, mb / curlSecs);
            std::printf("round %d: curl -T (1 PUT):          %8.1f MB/s (%.2f s)\n", round,
                        mb / curlSecs, curlSecs);

            for (unsigned parallel : {2u, 4u}) {
                const auto upload = quevra::bench::run({"/proc/self/exe", "--child", endpoint,
                                                        file.string(), std::to_string(parallel)});
                double secs = 0;
                long before = 0, peak = 0;
                unsigned long long reports = 0;
                if (upload.exitCode != 0 || std::sscanf(upload.output.c_str(), "%lf %ld %ld %llu",
                                                        &secs, &before, &peak, &reports) != 4) {
                    std::fprintf(stderr, "upload with %u in flight failed\n", parallel);
                    status = 1;
                    continue;
                }
                const double rate = mb / secs;
                best = std::max(best, rate);
                worstPeak = std::max(worstPeak, peak / 1024.0);
                std::printf(
                    "round %d: resumable_upload, %u in flight: %8.1f MB/s (%.2f s), peak memory "
                    "%.1f MiB (%.1f MiB above start), %llu progress reports\n",
                    round, parallel, rate, secs, peak / 1024.0, (peak - before) / 1024.0, reports);
            }
        }
        std::printf("best: curl %.1f MB/s, ours %.1f MB/s\n", curlRate, best);
        std::printf("peak memory of our uploads (MiB, worst): %.1f (target < 32)\n", worstPeak);
        std::printf("ratio (best of ours / curl): %.2f (target >= 1.1)\n", best / curlRate);
    }
    return status;
}
