#include "pipeline/createFileList.h"

#include "common/diagnostics.h"
#include "core/workerMessages.h"
#include "utils/text.h"

#include <filesystem>
#include <functional>

namespace quevra::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSkipLiteral = "mpy_wvf_sn";

// Starts `count` workers of `role`, each after putting its token on `tokens`.
void start_workers(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher,
                   const char* role, int count, QueueId tokens) {
    for (int i = 0; i < count; ++i) {
        ctx.queues.put_text(tokens, kToken);
        auto pid = launcher.launch(role, run);
        if (!pid) {
            // No worker will ever return this token: take it back.
            ctx.queues.take(tokens);
            ctx.post("进程id: " + std::to_string(ctx.pid) + ",无法启动" + role + "进程: " + pid.error());
        }
    }
}

} // namespace

std::optional<std::string> media_extension(const std::string& name) {
    if (name.size() < 4) return std::nullopt;
    const std::string tail = ascii_lower(name.substr(name.size() - 4));
    for (const char* ext : {".mov", ".mp4", ".mts", ".avi", ".mp3"})
        if (tail == ext) return tail.substr(1);
    return std::nullopt;
}

namespace {

// Calls `media(full path, name, extension)` for every media file of the
// folder and `other(name)` for every other entry, in listing order.
std::optional<std::string> walk_folder(
    const std::string& folder,
    const std::function<void(const std::string&, const std::string&, const std::string&)>& media,
    const std::function<void(const std::string&)>& other) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return "cannot list " + folder + ": " + ec.message();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The folder text as given, the separator, the name (a folder that
        // already ends in a separator gets a second one).
        const std::string full = folder + std::string(1, fs::path::preferred_separator) + name;
        const auto ext = media_extension(name);
        std::error_code type_ec;
        // A folder named x.mp4 is no media file.
        if (ascii_lower(full).find(kSkipLiteral) != std::string::npos || !ext ||
            !it->is_regular_file(type_ec)) {
            other(name);
            continue;
        }
        media(full, name, *ext);
    }
    if (ec) return "cannot list " + folder + ": " + ec.message();
    return std::nullopt;
}

// The entry's own file list instead of the folder's listing: the files are
// not looked at here, a preparation worker reports one that is gone.
void walk_files(
    const std::vector<std::string>& files,
    const std::function<void(const std::string&, const std::string&, const std::string&)>& media,
    const std::function<void(const std::string&)>& other) {
    for (const std::string& full : files) {
        const std::string name = fs::path(full).filename().string();
        const auto ext = media_extension(name);
        if (!ext || ascii_lower(full).find(kSkipLiteral) != std::string::npos) {
            other(name);
            continue;
        }
        media(full, name, *ext);
    }
}

std::optional<std::string> walk_entry(
    const pathStructure& entry, const std::vector<std::string>& files,
    const std::function<void(const std::string&, const std::string&, const std::string&)>& media,
    const std::function<void(const std::string&)>& other) {
    if (files.empty()) return walk_folder(entry.file_path, media, other);
    walk_files(files, media, other);
    return std::nullopt;
}

} // namespace

Expected<FolderListing> list_run_folder(const pathStructure& entry,
                                        const std::vector<std::string>& files) {
    FolderListing out;
    auto err = walk_entry(
        entry, files,
        [&](const std::string& full, const std::string&, const std::string&) {
            out.media.push_back(full);
        },
        [&](const std::string& name) { out.notMedia.push_back(name); });
    if (err) return make_error(*err);
    return out;
}

std::optional<std::string> folder_problem(const std::string& folder) {
    std::error_code ec;
    if (folder.empty()) return std::string("no folder chosen");
    if (!fs::exists(fs::path(folder), ec)) return folder + " does not exist";
    if (!fs::is_directory(fs::path(folder), ec)) return folder + " is not a folder";
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return "cannot list " + folder + ": " + ec.message();
    return std::nullopt;
}

Expected<std::vector<fileStructure>> scan_folder(const pathStructure& entry, const RunParams& run) {
    std::vector<fileStructure> out;
    const auto media_type = media_type_of(entry.video_type);
    if (!media_type) return make_error("unknown media type " + entry.video_type);
    auto err = walk_entry(
        entry, run.files,
        [&](const std::string& full, const std::string& name, const std::string& ext) {
            fileStructure r;
            r.fileName = full;
            r.uid = run.uid;
            r.tel = run.tel;
            r.activity_id = run.activity_id;
            r.video_width = 0;
            r.video_height = 0;
            r.duration = 0.0;
            r.point = entry.point;
            r.media_type = *media_type;
            r.origin_filename = name;
            r.extension = ext;
            r.times = 0;
            out.push_back(std::move(r));
        },
        [](const std::string&) {});
    if (err) return make_error(*err);
    return out;
}

void createFileList(const WorkerContext& ctx, const RunParams& run, WorkerLauncher& launcher) {
    ctx.post(messages::scannerStarted(ctx.pid));
    for (const pathStructure& entry : run.pathList) {
        auto records = scan_folder(entry, run);
        if (!records) {
            // Reported, and the run ends instead of waiting for nothing.
            diag("createFileList: " + records.error());
            ctx.post(messages::folderUnreadable(ctx.pid, entry.file_path));
            continue;
        }
        for (const auto& r : *records) ctx.queues.put_text(QueueId::file_queue, to_json(r));
    }
    const std::size_t count = ctx.queues.size(QueueId::file_queue).value_or(0);
    if (count == 0) {
        ctx.post(messages::filesNotFound());
        return;
    }
    ctx.post(messages::fileLength(count));
    start_workers(ctx, run, launcher, ROLE_PREPARATION, run.create, QueueId::preQueue);
    ctx.sleep(2000);
    start_workers(ctx, run, launcher, ROLE_UPLOAD, run.up_loader, QueueId::upLoadThreadQueue);
    ctx.post(messages::scannerReleased(ctx.pid));
}

} // namespace quevra::pipeline
