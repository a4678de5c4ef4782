#include "utils/files.h"

#include "common/diagnostics.h"

namespace quevra {

namespace fs = std::filesystem;

std::uintmax_t file_size(const fs::path& name) {
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    if (ec) {
        diag("file_size " + name.string() + ": " + ec.message());
        return 0;
    }
    return size;
}

void mkdir_recursive(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec && !fs::is_directory(path)) throw fs::filesystem_error("mkdir_recursive", path, ec);
}

void mkdir_recursive_1(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::exists(parent)) mkdir_recursive(parent);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path))) return;
    fs::create_directory(path, ec);
    if (ec && !fs::exists(path)) throw fs::filesystem_error("mkdir_recursive_1", path, ec);
}

} // namespace quevra
