/*
 * Picks an executable for a worker role and spawns it with "--worker <role>" as arguments and the
 * run parameters as JSON. ProcessLauncher does no more than that; RunProcessLauncher also places
 * each child in a run group and records a newly founded group once a child has started in it.
 * Launching, waiting and terminating work on copies of that record, so the mutex is not held
 * during a spawn or a sleep.
 */
#include "core/workerLaunch.h"

#include "platform/process.h"

#include <system_error>
#include <vector>

namespace quevra {

namespace fs = std::filesystem;

fs::path worker_executable(const std::string& role, const fs::path& program,
                           bool corrects_orientation) {
    // Workers that only measure carry FFmpeg; those that re-encode also the
    // face detector's libraries; the others start without either.
    std::vector<std::string> names;
    if (role != ROLE_PREPARATION)
        names = {"quevra-worker"};
    else if (corrects_orientation)
        names = {"quevra-media-worker"};
    else
        names = {"quevra-measure-worker", "quevra-media-worker"};
    const fs::path dir = program.parent_path();
    // Names go before folders: a measure worker in libexec wins over a media worker beside the
    // program.
    for (const std::string& name : names) {
        fs::path file = name;
        // Appends without a separator: for app.exe the file becomes quevra-worker.exe, for a
        // program without extension the name stays bare.
        file += program.extension();
        for (const fs::path& candidate :
             {dir / file, dir / ".." / "libexec" / "quevra-uploader" / file}) {
            // With an error code, a candidate that cannot be examined counts as absent instead of
            // throwing.
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
        }
    }
    return program;
}

ProcessLauncher::ProcessLauncher(fs::path program) : exe_(std::move(program)) {}

Expected<long> ProcessLauncher::launch(const std::string& role, const RunParams& params) {
    return children_.spawn(worker_executable(role, exe_, params.autoRotate), {"--worker", role},
                           to_json(params));
}

} // namespace quevra

namespace quevra {

RunProcessLauncher::RunProcessLauncher(fs::path program) : exe_(std::move(program)) {}

Expected<long> RunProcessLauncher::launch(const std::string& role, const RunParams& params) {
    const fs::path exe = worker_executable(role, exe_, params.autoRotate);
    if (role != ROLE_SCANNER) {
        // Join the newest group still alive; a group whose members all ended
        // cannot be joined, so such a worker founds a new one.
        const std::vector<platform::RunGroup> known = groups();
        for (auto it = known.rbegin(); it != known.rend(); ++it) {
            if (!it->alive()) continue;
            if (auto pid = children_.spawn(exe, {"--worker", role}, to_json(params), *it))
                return pid;
            // Only the newest living group is tried. If the spawn into it fails, control falls
            // through to founding a group, not to an older one.
            break;
        }
    }
    auto group = platform::RunGroup::create();
    if (!group) return Error{group.error()};
    auto pid = children_.spawn(exe, {"--worker", role}, to_json(params), *group);
    // A group is recorded only once it has a member, so a failed spawn leaves the record as it
    // was.
    if (pid) {
        std::lock_guard lock(mu_);
        groups_.push_back(std::move(*group));
    }
    return pid;
}

std::vector<platform::RunGroup> RunProcessLauncher::groups() const {
    std::lock_guard lock(mu_);
    return groups_;
}

void RunProcessLauncher::terminateAll(long grace_ms) {
    std::vector<platform::RunGroup> groups;
    {
        std::lock_guard lock(mu_);
        // Emptying the record under the lock leaves a group recorded later to the next call.
        groups.swap(groups_);
    }
    for (const auto& g : groups)
        g.terminate();
    for (long waited = 0; waited < grace_ms; waited += 20) {
        bool any = false;
        for (const auto& g : groups)
            any = any || g.alive();
        if (!any) return;
        platform::sleep_ms(20);
    }
    for (const auto& g : groups)
        g.terminate(true);
}

bool RunProcessLauncher::awaitGroups(long ms) const {
    for (long waited = 0;; waited += 20) {
        // Checked before the time limit, so a wait of 0 ms still looks once; groups recorded
        // meanwhile are waited for too.
        if (liveGroups().empty()) return true;
        if (waited >= ms) return false;
        platform::sleep_ms(20);
    }
}

std::vector<platform::RunGroup> RunProcessLauncher::liveGroups() const {
    std::vector<platform::RunGroup> out;
    for (const auto& g : groups())
        if (g.alive()) out.push_back(g);
    return out;
}

} // namespace quevra
