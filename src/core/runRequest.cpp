/*
 * Covers the steps before a run starts: reading the offered activities, matching ids, preparing
 * and locking the working folder, and building the run's parameters. The folder must be prepared
 * before it is locked, because the lock file lives inside it.
 */
#include "core/runRequest.h"

#include "core/compositeEntry.h"
#include "platform/paths.h"
#include "utils/files.h"

namespace quevra {

Expected<std::vector<backend::Activity>> offeredActivities(const std::string& activityAnswer) {
    auto activities = backend::parseActivities(activityAnswer);
    if (!activities) return Error{activities.error()};
    if (activities->empty()) return make_error("activity list: no activities");
    return activities;
}

bool same_id(const std::string& listed, const std::string& wanted) {
    if (wanted.empty()) return false;
    if (listed == wanted) return true;
    const auto a = id_value(listed);
    // The test of a comes first so that two texts without an id value do not match each other.
    return a && a == id_value(wanted);
}

std::filesystem::path working_folder(const std::filesystem::path& desktop) {
    return desktop / "zeb";
}

Expected<std::filesystem::path> prepare_working_folder(const std::filesystem::path& desktop) {
    const std::filesystem::path folder = working_folder(desktop);
    if (auto made = ensure_private_folder(folder); !made) return Error{made.error()};
    return folder;
}

Expected<platform::FileLock, WorkingFolderRefusal>
lock_working_folder(const std::filesystem::path& folder) {
    auto lock = platform::FileLock::try_acquire(platform::utf8_of(folder / ".quevra-run.lock"));
    if (lock) return std::move(*lock);
    // The flag separates a lock held by another run, which ends by itself, from any other failure
    // to lock.
    if (lock.error().kind == platform::LockError::Kind::Held)
        return WorkingFolderRefusal{true, "另一个传输正在使用工作目录 " +
                                              platform::utf8_of(folder) +
                                              ", 同一时间只能运行一个传输, 请等它结束后再开始"};
    return WorkingFolderRefusal{false, "无法锁定工作目录: " + lock.error().message};
}

RunParams run_request(const RunContext& context, const RunChoices& choices) {
    RunParams run;
    // Copies the whole RunOptions part at once; the assignments below then fill in the rest.
    static_cast<RunOptions&>(run) = choices;
    run.queues = context.queues;
    // Made absolute so that a process with another current directory opens the same file.
    run.settings_file = platform::utf8_of(std::filesystem::absolute(context.settingsFile));
    run.pathList = {pathStructure{choices.folder, choices.point, choices.video_type}};
    run.uid = context.user.uid;
    run.tel = context.tel;
    run.activity_id = choices.activity_id;
    run.tmpPath = platform::utf8_of(context.tmpPath);
    run.cpuCount = context.cpuCount;
    return run;
}

} // namespace quevra
