/*
 * Reads whole files under a size cap and creates folders, handing failures back as Expected
 * errors; the size query instead logs a failure and returns 0. An error from creating a folder is
 * judged by what stands at the path afterwards, so losing a race to another process is no failure.
 * The three creating functions build on mkdir_recursive.
 */
#include "utils/files.h"

#include "common/diagnostics.h"
#include "platform/paths.h"
#include "platform/privateFolder.h"
#include "platform/regularFile.h"

#include <algorithm>

namespace quevra {

namespace fs = std::filesystem;

namespace {

Error cannot_create(const fs::path& path, const std::error_code& ec) {
    return make_error("cannot create " + platform::utf8_of(path) + ": " + ec.message());
}

} // namespace

Expected<std::string> read_regular_file(const fs::path& file, std::size_t maxBytes) {
    auto in = platform::RegularFile::open(platform::utf8_of(file));
    if (!in) return make_error(in.error().message);
    // One byte past the limit tells a full-size file from a larger one. The
    // text grows as it comes: the file stays open no longer than its bytes
    // take (on Windows an open file cannot be replaced).
    std::string text;
    std::size_t have = 0;
    while (have <= maxBytes) {
        // With a limit of 100000 and full reads the buffer grows to 65536 and then to 100001
        // bytes.
        text.resize(std::min(maxBytes + 1, have + (std::size_t{64} << 10)));
        auto n = in->read(text.data() + have, text.size() - have);
        if (!n) return Error{n.error()};
        if (*n == 0) break;
        // A short read is no end: the next one continues at have, and only 0 bytes stop the loop
        // early.
        have += *n;
    }
    if (have > maxBytes)
        return make_error(platform::utf8_of(file) + " is larger than " + std::to_string(maxBytes) +
                          " bytes");
    // Drops the room that the reads left unfilled.
    text.resize(have);
    return text;
}

std::uintmax_t file_size(const fs::path& name) {
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    if (ec) {
        diag("file_size " + platform::utf8_of(name) + ": " + ec.message());
        return 0;
    }
    return size;
}

Expected<void> mkdir_recursive(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec && !fs::is_directory(path)) return cannot_create(path, ec);
    return {};
}

Expected<void> mkdir_recursive_1(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::exists(parent)) {
        if (auto made = mkdir_recursive(parent); !made) return made;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as an existing entry and is
    // left alone.
    if (fs::exists(fs::symlink_status(path))) return {};
    fs::create_directory(path, ec);
    if (ec && !fs::exists(path)) return cannot_create(path, ec);
    return {};
}

Expected<void> ensure_private_folder(const fs::path& path) {
    if (auto made = mkdir_recursive(path); !made) return made;
    // Also runs when the folder was there before, since mkdir_recursive succeeds for it.
    return platform::restrict_to_owner(path);
}

} // namespace quevra
