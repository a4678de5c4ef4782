#include "run_setup.h"

#include "support/linux_command.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace quevra::bench {

namespace fs = std::filesystem;

std::optional<fs::path> start_standin_with_media(test::StandinProcess& standin) {
    if (auto err = standin.start()) {
        std::fprintf(stderr, "stand-in: %s\n", err->c_str());
        return std::nullopt;
    }
    const fs::path folder = standin.folder() / "media";
    fs::create_directories(folder);
    return folder;
}

bool make_seed_clip(const fs::path& seed, const std::string& source,
                    const std::string& video_options) {
    // The options stay unquoted so that the shell splits them into arguments; the quoted path must
    // hold no single quote.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=" + source +
                            " " + video_options + " -f mpegts '" + seed.string() + "'";
    if (test::run_linux_shell(cmd) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return false;
    }
    return true;
}

std::uintmax_t write_unique_copies(const fs::path& seed, const fs::path& folder, int count,
                                   std::uint64_t rng_seed) {
    std::mt19937_64 rng(rng_seed);
    std::uintmax_t total = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path f = folder / ("clip" + std::to_string(i) + ".mts");
        fs::copy_file(seed, f, fs::copy_options::overwrite_existing);
        // Appends decimal text, at most 20 digits plus those of i; the temporary stream closes
        // with this statement, so file_size below counts it.
        std::ofstream(f, std::ios::app | std::ios::binary) << rng() << i;
        total += fs::file_size(f);
    }
    return total;
}

} // namespace quevra::bench
