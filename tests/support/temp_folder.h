#pragma once
// A folder of its own for a test or a benchmark, below the system's temporary
// folder, removed with everything in it when the holder goes. Header-only and
// free of GoogleTest, so benchmarks use it too.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quevra::test {

class TempFolder {
  public:
    // "<prefix>-<random>": a name no other process or test running beside
    // this one has, created new (never one left by an earlier run).
    explicit TempFolder(const std::string& prefix = "quevra") {
        static std::atomic<unsigned> made{0};
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto salt =
                seed() ^ (made++ * 2654435761u) ^
                static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
            path_ = base / (prefix + "-" + std::to_string(salt));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec) && !ec) return;
        }
        throw std::runtime_error("cannot make a temporary folder for " + prefix);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }
    operator const std::filesystem::path&() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace quevra::test
