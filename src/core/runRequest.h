#pragma once
// From the user's choices to a run: which activities are offered, how a
// chosen activity or point is found by its id, the working folder, and the
// parameters the run's workers receive. The same rules for the window and the
// headless run; the points offered are backend::readPointList's.

#include "backend/activityList.h"
#include "core/compositeEntry.h"
#include "core/loginSession.h"
#include "core/run_params.h"
#include "platform/fileLock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quevra {

// The activities of the login's answer; an error when it lists none or is
// faulty (the window then offers none).
Expected<std::vector<backend::Activity>> offeredActivities(const std::string& activityAnswer);

// Whether an id as written in an entry or a list (`listed`) is the one asked
// for (`wanted`, typed or remembered): the same text, or the same whole number
// ("202" asks for "202.50", as the backend's decimal ids are read). An empty
// id asks for nothing.
bool same_id(const std::string& listed, const std::string& wanted);

// The id, as the run carries it, of the first of `items` (activities or
// points offered) whose id_text is `wanted`; nullopt when none is.
template <class Item>
std::optional<std::int64_t> chosen_id(const std::vector<Item>& items, const std::string& wanted) {
    for (const Item& item : items)
        if (same_id(item.id_text, wanted)) return id_value(item.id_text);
    return std::nullopt;
}

// `desktop`/zeb (the user's desktop folder: ~/Desktop on Linux), made
// owner-only (re-encoded videos, frame pictures and checkpoints are the
// user's alone); an existing folder is left as it is.
std::filesystem::path working_folder(const std::filesystem::path& desktop);
Expected<std::filesystem::path> prepare_working_folder(const std::filesystem::path& desktop);

// One run at a time per working folder: two runs would share its checkpoints
// and confirm a file twice. The lock is held for the whole run, by the window
// or the headless run, and the system releases it when the process dies, so
// a crashed run never blocks the next. `busy` tells a run refused because
// another holds it from one that could not take it at all (`why`).
struct WorkingFolderRefusal {
    bool busy = false;
    std::string why; // the user's text: Chinese, names the folder
};
Expected<platform::FileLock, WorkingFolderRefusal>
lock_working_folder(const std::filesystem::path& folder);

// What the user chose for one run: where, for which activity and point, and
// how (the options every worker receives as they are).
struct RunChoices : RunOptions {
    std::string folder;
    std::int64_t activity_id = -1;
    std::int64_t point = 0;
    std::string video_type;
};

// Who runs it and where it is served.
struct RunContext {
    QueueAddress queues;
    std::filesystem::path settingsFile;
    LoginUser user;
    std::string tel;
    std::filesystem::path tmpPath;
    int cpuCount = 1;
};

// The parameters every worker of the run receives.
RunParams run_request(const RunContext& context, const RunChoices& choices);

} // namespace quevra
