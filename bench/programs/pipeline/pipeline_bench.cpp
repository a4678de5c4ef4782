// A whole run of many short videos with the default worker counts against the
// stand-in, against the same work done the plain way in the same run: md5sum
// of every file and one curl upload of each (sequential). Prints files/s, MB/s
// and, last, the ratio of the plain way's time to the run's.
//   bench_pipeline [files, default 200] [MB per file, default 5]
#include "backend/getAliSTS.h"
#include "run_setup.h"
#include "storage/oss_address.h"
#include "storage/oss_signer.h"
#include "support/linux_command.h"
#include "support/uploader_process.h"
#include "utils/md5.h"

#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;
using namespace quevra;
using namespace quevra::test;
using Clock = std::chrono::steady_clock;

namespace {

int sh(const std::string& cmd) {
    return run_linux_shell(cmd, std::chrono::hours(1));
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const int mb = argc > 2 ? std::atoi(argv[2]) : 5;

    StandinProcess standin;
    const auto media = bench::start_standin_with_media(standin);
    if (!media) return 1;
    const fs::path& folder = *media;
    // Copies of one transport-stream clip of about `mb` MB.
    const fs::path seed = standin.folder() / "seed.mts";
    const std::string rate = std::to_string(mb * 8 / 3) + "M";
    if (!bench::make_seed_clip(seed, "size=1280x720:rate=25:duration=3",
                               "-c:v libx264 -preset ultrafast -b:v " + rate + " -minrate " + rate +
                                   " -maxrate " + rate + " -bufsize " + rate))
        return 1;
    const std::uintmax_t total = bench::write_unique_copies(seed, folder, files, 7);
    const double total_mb = static_cast<double>(total) / 1e6;

    // The run, with the default counts.
    UploaderOptions o;
    o.folder = folder;
    o.timeout = std::chrono::seconds(3600);
    const auto t0 = Clock::now();
    const UploaderRun run = run_uploader(standin, o);
    const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::string done = "传输状态：" + std::to_string(files) + "/" + std::to_string(files);
    if (run.exit_code != 0 || !run.contains(done)) {
        std::fprintf(stderr, "the run did not complete (exit %d)\n", run.exit_code);
        return 1;
    }

    // The plain way: md5sum, then one signed PUT with curl, file after file.
    const backend::BackendConfig cfg{"127.0.0.1", standin.port(), standin.secrets().auth_login,
                                     standin.secrets().sms_sign_prefix, standin.secrets().sts_iv};
    auto creds = backend::getAliSTS(cfg, {UserId{"10001", true}, "13800138000", 101});
    if (!creds) {
        std::fprintf(stderr, "credentials: %s\n", creds.error().c_str());
        return 1;
    }
    const storage::Credentials cred{creds->accessKeyId, creds->accessKeySecret,
                                    creds->securityToken};
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(standin.port());
    const auto t1 = Clock::now();
    for (int i = 0; i < files; ++i) {
        const fs::path f = folder / ("clip" + std::to_string(i) + ".mts");
        if (sh("md5sum " + quote(f.string()) + " >/dev/null") != 0) return 1;
        storage::SignInput in;
        in.verb = "PUT";
        in.contentType = "application/octet-stream";
        in.date = storage::http_date(std::time(nullptr));
        in.headers = {{"x-oss-security-token", cred.securityToken}};
        in.bucket = "quevra-demo";
        in.key = "plain/" + f.filename().string();
        const std::string auth = storage::authorization_v1(cred, in);
        const std::string cmd =
            "curl -sS -o /dev/null -f -T " + quote(f.string()) + " -H " +
            quote("Date: " + in.date) + " -H " + quote("Content-Type: " + in.contentType) + " -H " +
            quote("x-oss-security-token: " + cred.securityToken) + " -H " +
            quote("Authorization: " + auth) + " " + quote(endpoint + "/quevra-demo/" + in.key);
        if (sh(cmd) != 0) {
            std::fprintf(stderr, "curl upload failed\n");
            return 1;
        }
    }
    const double plain = std::chrono::duration<double>(Clock::now() - t1).count();

    std::printf("files: %d of %.2f MB, %.0f MB in all\n", files, total_mb / files, total_mb);
    std::printf("run (default counts): %.1f s, %.2f files/s, %.1f MB/s\n", ours, files / ours,
                total_mb / ours);
    std::printf("md5sum + curl, one after another: %.1f s, %.2f files/s, %.1f MB/s\n", plain,
                files / plain, total_mb / plain);
    std::printf("ratio (md5sum + curl time / run time): %.3f (target >= 1.5)\n", plain / ours);
    return 0;
}
