#include "app/headless.h"

#include "app/commandLine.h"
#include "app/terminalLogin.h"
#include "backend/pointList.h"
#include "common/settings.h"
#include "core/runFolder.h"
#include "core/runRequest.h"
#include "core/runSession.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/signals.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>

namespace quevra::app {

namespace {

// The "window": prints what the desktop window would show.
class TerminalView : public RunView {
  public:
    void setStatusText(int field, const std::string& text) override { status_[field] = text; }
    void appendLog(const std::string& line) override { std::cout << line << std::flush; }
    void clearLog() override {}
    void setControlsEnabled(bool) override {}
    void runEnded() override { ended_ = true; }
    bool ended() const { return ended_; }
    const std::map<int, std::string>& status() const { return status_; }

  private:
    std::map<int, std::string> status_;
    bool ended_ = false;
};

// Calls posted by other threads, run on the main thread in order (what the
// GUI event loop does for the window).
class MainThreadQueue {
  public:
    void post(std::function<void()> call) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(call));
        cv_.notify_one();
    }
    void run_next(std::chrono::milliseconds wait) {
        std::function<void()> call;
        {
            std::unique_lock lock(mu_);
            if (!cv_.wait_for(lock, wait, [&] { return !items_.empty(); })) return;
            call = std::move(items_.front());
            items_.pop_front();
        }
        call();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
};

// Prints the report and writes it for scripts when asked to.
bool deliver_report(const RunReport& report, const std::string& file) {
    std::cout << "\n" << report.text() << std::flush;
    if (file.empty()) return true;
    std::ofstream out(platform::path_from_utf8(file), std::ios::binary | std::ios::trunc);
    out << report.json();
    out.close();
    if (out) return true;
    std::cerr << "cannot write the report to " << file << "\n";
    return false;
}

// A step that ends the program: the exit status. What went wrong has been
// said on standard error.
struct Exit {
    int status = 1;
};

// What the settings file and the command line give a run before the login.
struct RunSetup {
    std::filesystem::path settingsFile;
    backend::BackendConfig backend;
    std::uint64_t uploadLimit = 0;
    int settleSeconds = 5;
};

Expected<RunSetup, Exit> readSetup(const HeadlessOptions& opts) {
    RunSetup setup;
    setup.settingsFile =
        opts.settings.empty() ? Settings::default_path() : platform::path_from_utf8(opts.settings);
    auto settings = Settings::load(setup.settingsFile);
    if (!settings) {
        std::cerr << settings.error() << "\n";
        return Exit{EXIT_SETTINGS};
    }
    auto cfg = backend::backend_config(*settings);
    if (!cfg) {
        std::cerr << cfg.error() << "\n";
        return Exit{EXIT_SETTINGS};
    }
    setup.backend = *cfg;
    auto upload_limit = opts.upload_limit ? Expected<std::uint64_t>(*opts.upload_limit)
                                          : settings->upload_limit_bytes();
    auto settle = settings->watch_settle_seconds();
    for (const std::string* problem :
         {upload_limit ? nullptr : &upload_limit.error(), settle ? nullptr : &settle.error()}) {
        if (!problem) continue;
        std::cerr << *problem << "\n";
        return Exit{EXIT_SETTINGS};
    }
    setup.uploadLimit = *upload_limit;
    setup.settleSeconds = *settle;
    return setup;
}

// A folder that cannot be read is a run that cannot start: said before
// anyone is asked to log in, and in the report.
Expected<void, Exit> checkFolder(const HeadlessOptions& opts) {
    auto usable = check_run_folder(opts.folder);
    if (usable) return {};
    std::cerr << "无法开始传输, 无法读取目录: " << usable.error() << "\n";
    RunReport report;
    report.runFailed("无法读取目录 " + opts.folder);
    deliver_report(report, opts.report);
    return Exit{EXIT_NO_FOLDER};
}

Expected<LoginResult, Exit> logIn(const RunSetup& setup, const HeadlessOptions& opts) {
    auto login = terminalLogin(setup.backend, opts.tel, std::cin, std::cout);
    if (!login) {
        std::cerr << "\n" << login.error() << "\n";
        return Exit{1};
    }
    std::cout << "\n登录成功: " << login->user.name << "\n" << std::flush;
    return *login;
}

// The activity and the point must be ones the window would offer this user:
// an activity of the login's list, a point of that activity's list as far as
// it could be read.
Expected<RunChoices, Exit> chooseActivityAndPoint(const RunSetup& setup, const LoginResult& login,
                                                  const HeadlessOptions& opts) {
    auto activities = offeredActivities(login.activityAnswer);
    if (!activities) {
        std::cerr << "没有找到活动\n";
        return Exit{1};
    }
    const auto activity_id = chosen_id(*activities, opts.activity);
    if (!activity_id) {
        std::cerr << "活动 " << opts.activity << " 不在该用户的活动列表中\n";
        return Exit{1};
    }
    const backend::PointListReading points = backend::readPointList(setup.backend, *activity_id);
    const auto point_id = chosen_id(points.points, opts.point);
    // An incomplete list is said, as the window says it; a point read before
    // the fault can still be chosen.
    if (!points.complete) std::cerr << "获取地点信息失败!\n";
    if (!point_id) {
        if (points.complete) std::cerr << "地点 " << opts.point << " 不属于该活动\n";
        return Exit{1};
    }
    RunChoices choices;
    choices.activity_id = *activity_id;
    choices.point = *point_id;
    return choices;
}

// Held until the program ends; refused at once, before anyone is asked to
// log in, while another run uses the folder.
Expected<platform::FileLock, Exit> lockWorkingFolder(const std::filesystem::path& folder) {
    auto lock = lock_working_folder(folder);
    if (lock) return std::move(*lock);
    std::cerr << lock.error().why << "\n";
    return Exit{lock.error().busy ? EXIT_BUSY : 1};
}

Expected<std::filesystem::path, Exit> prepareWorkingFolder() {
    const auto desktop = platform::desktop_folder();
    if (!desktop) {
        std::cerr << "cannot find the home folder\n";
        return Exit{1};
    }
    auto folder = prepare_working_folder(*desktop);
    if (!folder) {
        std::cerr << folder.error() << "\n";
        return Exit{1};
    }
    return *folder;
}

// The rest of the run's choices come from the command line and the settings.
void takeOptions(RunChoices& choices, const HeadlessOptions& opts, const RunSetup& setup,
                 int cpuCount) {
    choices.folder = opts.folder;
    choices.video_type = opts.type;
    choices.create = opts.create.value_or(cpuCount);
    choices.up_loader = opts.up_loader;
    choices.autoRotate = opts.autoRotate;
    choices.watch = opts.watch;
    choices.watch_settle_seconds = setup.settleSeconds;
    choices.upload_limit = setup.uploadLimit;
}

// Handles the run's calls until it ends; a first signal stops it cleanly, a
// second one ends the wait at once.
void awaitRunEnd(const TerminalView& view, RunSession& session, MainThreadQueue& mainThread) {
    while (!view.ended() && platform::stop_request_count() < 2) {
        if (platform::stop_request_count() == 1 && !session.controller().stopping()) {
            std::cerr << "\n正在停止传输 (signal " << stopSignalNumber(platform::stop_request())
                      << "); 再次中断则立即结束\n";
            session.controller().stopRun();
        }
        mainThread.run_next(std::chrono::milliseconds(200));
    }
}

int runToEnd(QueueServer& server, const RunParams& run, const std::string& reportFile) {
    TerminalView view;
    MainThreadQueue mainThread;
    // The scanner founds a run group its workers belong to: a request to end
    // this process ends the whole run.
    platform::catch_stop_requests();
    RunSession session(
        server, view, platform::self_executable(),
        {[&mainThread](std::function<void()> call) { mainThread.post(std::move(call)); }, {}, {}});
    (void)session.begin(run);
    if (!session.startScanner(run)) {
        deliver_report(session.controller().report(), reportFile);
        return 1;
    }
    awaitRunEnd(view, session, mainThread);
    RunReport& report = session.controller().report();
    if (platform::stop_request_count() >= 2) {
        const int sig = stopSignalNumber(platform::stop_request());
        std::cerr << "\n传输被中断 (signal " << sig << ")\n";
        session.end();
        server.stop();
        report.runFailed("传输被中断");
        report.finish();
        deliver_report(report, reportFile);
        return 128 + sig;
    }
    // The last workers are saying goodbye; whatever is still there after a
    // moment is ended with the run.
    session.end(3000);
    for (const auto& [field, text] : view.status())
        std::cout << text << "\n";
    server.stop();
    const bool delivered = deliver_report(report, reportFile);
    const bool safe = report.allSafe() && delivered;
    // A run stopped by a signal with files left undone says which signal.
    if (const int sig = stopSignalNumber(platform::stop_request()); sig && !safe) return 128 + sig;
    return safe ? 0 : 1;
}

} // namespace

int headlessMain(const std::vector<std::string>& args) {
    auto opts = parseHeadlessOptions(args);
    if (!opts) {
        std::cerr << opts.error() << "\n" << headlessUsage();
        return EXIT_USAGE;
    }
    auto setup = readSetup(*opts);
    if (!setup) return setup.error().status;
    if (auto folder = checkFolder(*opts); !folder) return folder.error().status;
    auto tmpPath = prepareWorkingFolder();
    if (!tmpPath) return tmpPath.error().status;
    const auto oneRun = lockWorkingFolder(*tmpPath);
    if (!oneRun) return oneRun.error().status;
    auto login = logIn(*setup, *opts);
    if (!login) return login.error().status;
    auto choices = chooseActivityAndPoint(*setup, *login, *opts);
    if (!choices) return choices.error().status;

    auto server = QueueServer::start();
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    const int cpuCount = static_cast<int>(platform::logical_processors());
    takeOptions(*choices, *opts, *setup, cpuCount);
    const RunContext context{
        (*server)->address(), setup->settingsFile, login->user, login->tel, *tmpPath, cpuCount};
    return runToEnd(**server, run_request(context, *choices), opts->report);
}

} // namespace quevra::app
