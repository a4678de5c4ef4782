#include "app/headless.h"

#include "app/commandLine.h"
#include "app/terminalLogin.h"
#include "backend/activityList.h"
#include "backend/pointList.h"
#include "common/commonVar.h"
#include "common/settings.h"
#include "core/compositeEntry.h"
#include "core/messagePump.h"
#include "core/runController.h"
#include "core/runFolder.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "utils/files.h"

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
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << report.json();
    out.close();
    if (out) return true;
    std::cerr << "cannot write the report to " << file << "\n";
    return false;
}

} // namespace

int headlessMain(const std::vector<std::string>& args) {
    auto opts = parseHeadlessOptions(args);
    if (!opts) {
        std::cerr << opts.error() << "\n" << headlessUsage();
        return EXIT_USAGE;
    }
    const std::filesystem::path settings_file =
        opts->settings.empty() ? Settings::default_path() : std::filesystem::path(opts->settings);
    auto settings = Settings::load(settings_file);
    if (!settings) {
        std::cerr << settings.error() << "\n";
        return EXIT_SETTINGS;
    }
    auto cfg = backend::backend_config(*settings);
    if (!cfg) {
        std::cerr << cfg.error() << "\n";
        return EXIT_SETTINGS;
    }
    auto upload_limit = opts->upload_limit ? Expected<std::uint64_t>(*opts->upload_limit)
                                           : settings->upload_limit_bytes();
    auto settle = settings->watch_settle_seconds();
    for (const std::string* problem :
         {upload_limit ? nullptr : &upload_limit.error(), settle ? nullptr : &settle.error()}) {
        if (!problem) continue;
        std::cerr << *problem << "\n";
        return EXIT_SETTINGS;
    }
    // A folder that cannot be read is a run that cannot start: said before
    // anyone is asked to log in.
    if (auto usable = check_run_folder(opts->folder); !usable) {
        std::cerr << "无法开始传输, 无法读取目录: " << usable.error() << "\n";
        RunReport report;
        report.runFailed("无法读取目录 " + opts->folder);
        deliver_report(report, opts->report);
        return EXIT_NO_FOLDER;
    }

    auto login = terminalLogin(*cfg, opts->tel, std::cin, std::cout);
    if (!login) {
        std::cerr << "\n" << login.error() << "\n";
        return 1;
    }
    std::cout << "\n登录成功: " << login->name << "\n" << std::flush;

    // The activity and the point must be the user's, as the window's lists offer.
    auto activities = backend::parseActivities(login->activity_answer);
    if (!activities || activities->empty()) {
        std::cerr << "没有找到活动\n";
        return 1;
    }
    std::optional<std::int64_t> activity_id;
    for (const auto& a : *activities)
        if (a.id_text == opts->activity || id_value(a.id_text) == id_value(opts->activity))
            activity_id = id_value(a.id_text);
    if (!activity_id) {
        std::cerr << "活动 " << opts->activity << " 不在该用户的活动列表中\n";
        return 1;
    }
    auto points = backend::requestPointList(*cfg, *activity_id);
    if (!points) {
        std::cerr << "获取地点信息失败!\n";
        return 1;
    }
    std::optional<std::int64_t> point_id;
    for (const auto& p : *points)
        if (id_value(p.id_text) && id_value(p.id_text) == id_value(opts->point)) point_id = id_value(p.id_text);
    if (!point_id) {
        std::cerr << "地点 " << opts->point << " 不属于该活动\n";
        return 1;
    }

    const auto home = platform::home_folder();
    if (!home) {
        std::cerr << "cannot find the home folder\n";
        return 1;
    }
    const std::filesystem::path tmpPath = *home / "Desktop" / "zeb";
    // Re-encoded videos, frame pictures and checkpoints: the user's alone.
    if (auto folder = ensure_private_folder(tmpPath); !folder) {
        std::cerr << folder.error() << "\n";
        return 1;
    }

    auto server = QueueServer::start();
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    const int cpuCount = static_cast<int>(platform::logical_processors());
    RunParams run;
    run.queues = (*server)->address();
    run.settings_file = std::filesystem::absolute(settings_file).string();
    run.pathList = {{opts->folder, *point_id, opts->type}};
    run.uid = login->uid;
    run.tel = login->tel;
    run.activity_id = *activity_id;
    run.tmpPath = tmpPath.string();
    run.cpuCount = cpuCount;
    run.create = opts->create.value_or(cpuCount);
    run.up_loader = opts->up_loader;
    run.autoRotate = opts->autoRotate;
    run.watch = opts->watch;
    run.watch_settle_seconds = *settle;
    run.upload_limit = *upload_limit;

    TerminalView view;
    // The scanner leads a process group its workers inherit: a signal to this
    // process ends the whole run.
    RunProcessLauncher launcher(platform::self_executable());
    platform::catch_termination_signals();
    RunController controller((*server)->store(), view, launcher);
    (*server)->on_worker_lost(
        [&controller](const WorkerIdentity& who, std::optional<Lease> lease) { controller.workerLost(who, std::move(lease)); });

    MainThreadQueue main_thread;
    MessagePump pump;
    controller.setDrain([&](std::function<void()> end) {
        pump.finish([&main_thread, end = std::move(end)] { main_thread.post(end); });
    });
    controller.beginRun();
    if (auto listing = list_run_folder(run.pathList.front().file_path))
        controller.report().begin(listing->mediaPaths(), listing->notMedia);
    pump.start((*server)->store(), [&](std::string m) {
        main_thread.post([&controller, m = std::move(m)] { controller.LogMessage(m); });
    });
    if (!controller.startScanner(run)) {
        deliver_report(controller.report(), opts->report);
        return 1;
    }

    // A first signal stops the run cleanly; a second one ends it at once.
    while (!view.ended() && platform::termination_count() < 2) {
        if (platform::termination_count() == 1 && !controller.stopping()) {
            std::cerr << "\n正在停止传输 (signal " << platform::termination_signal()
                      << "); 再次中断则立即结束\n";
            controller.stopRun();
        }
        main_thread.run_next(std::chrono::milliseconds(200));
    }
    if (platform::termination_count() >= 2) {
        const int sig = platform::termination_signal();
        std::cerr << "\n传输被中断 (signal " << sig << ")\n";
        controller.abandonRun();
        launcher.terminateAll();
        pump.stop();
        (*server)->stop();
        controller.report().runFailed("传输被中断");
        controller.report().finish();
        deliver_report(controller.report(), opts->report);
        return 128 + sig;
    }
    pump.stop();
    controller.abandonRun();
    // The last workers are saying goodbye; whatever is still there after a
    // moment is ended with the run.
    launcher.awaitGroups(3000);
    launcher.terminateAll();

    for (const auto& [field, text] : view.status())
        std::cout << text << "\n";
    (*server)->stop();
    const bool delivered = deliver_report(controller.report(), opts->report);
    const bool safe = controller.report().allSafe() && delivered;
    // A run stopped by a signal with files left undone says which signal.
    if (const int sig = platform::termination_signal(); sig && !safe) return 128 + sig;
    return safe ? 0 : 1;
}

} // namespace quevra::app
