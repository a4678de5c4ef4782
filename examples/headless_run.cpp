// A whole run without a window, on the session layer that the window and
// `quevra-uploader --headless` share: log in on the terminal, make the run's
// parameters, serve the queues, start the scanner and print the log as the
// run goes, then the report.
//
//   headless_run SETTINGS_FILE FOLDER ACTIVITY_ID POINT_ID [VIDEO_TYPE]
//
// The program is also its own worker: without worker executables beside it,
// the run starts it again as `headless_run --worker ROLE` for each worker
// process. The README's "Examples" section runs it against the stand-in.

#include "app/terminalLogin.h"
#include "app/worker_main.h"
#include "common/settings.h"
#include "core/runRequest.h"
#include "core/runSession.h"
#include "core/workerLaunch.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>

namespace {

using namespace quevra;

// The view of the run: the log on standard output.
class PrintingView : public RunView {
  public:
    void setStatusText(int, const std::string&) override {}
    void appendLog(const std::string& line) override { std::cout << line << std::flush; }
    void clearLog() override {}
    void setControlsEnabled(bool) override {}
    void runEnded() override { ended_ = true; }
    bool ended() const { return ended_; }

  private:
    bool ended_ = false;
};

// The run calls its view from one thread only, in order: here the main one.
class MainThread {
  public:
    void post(std::function<void()> call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
        cv_.notify_one();
    }
    void runNext() {
        std::function<void()> call;
        {
            std::unique_lock lock(mu_);
            if (!cv_.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return !calls_.empty(); }))
                return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
};

int fail(const std::string& why) {
    std::cerr << why << "\n";
    return 1;
}

int run(const std::vector<std::string>& args) {
    const auto settingsFile = platform::path_from_utf8(args[0]);
    auto settings = Settings::load(settingsFile);
    if (!settings) return fail(settings.error());
    auto backend = backend::backend_config(*settings);
    if (!backend) return fail(backend.error());

    // One run at a time per working folder (~/Desktop/zeb), held to the end.
    const auto desktop = platform::desktop_folder();
    if (!desktop) return fail("no home folder");
    auto workFolder = prepare_working_folder(*desktop);
    if (!workFolder) return fail(workFolder.error());
    auto oneRun = lock_working_folder(*workFolder);
    if (!oneRun) return fail(oneRun.error().why);

    // Asks for the phone number, the captcha text (its picture is saved and
    // its path printed) and the SMS code.
    auto login = app::terminalLogin(*backend, "", std::cin, std::cout);
    if (!login) return fail(login.error());

    auto server = QueueServer::start();
    if (!server) return fail(server.error());
    const int cpus = static_cast<int>(platform::logical_processors());
    RunChoices choices;
    choices.folder = args[1];
    choices.activity_id = std::stoll(args[2]);
    choices.point = std::stoll(args[3]);
    choices.video_type = args.size() > 4 ? args[4] : "正片";
    choices.create = cpus;
    const RunContext context{(*server)->address(), settingsFile, login->user,
                             login->tel,           *workFolder,  cpus};
    const RunParams params = run_request(context, choices);

    PrintingView view;
    MainThread mainThread;
    RunSession session(
        **server, view, platform::self_executable(),
        {[&](std::function<void()> call) { mainThread.post(std::move(call)); }, {}, {}});
    (void)session.begin(params);
    if (session.startScanner(params)) {
        while (!view.ended())
            mainThread.runNext();
    }
    session.end(3000);
    (*server)->stop();
    const RunReport& report = session.controller().report();
    std::cout << "\n" << report.text();
    return report.allSafe() ? 0 : 1;
}

// Every role, since no worker executable lies beside this program.
constexpr app::WorkerRole kRoles[] = {
    {ROLE_SCANNER, app::runScanner},
    {ROLE_PREPARATION, app::runPreparation},
    {ROLE_UPLOAD, app::runUpload},
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = quevra::platform::program_arguments(argc, argv);
    args.erase(args.begin());
    if (args.size() == 2 && args[0] == "--worker") return quevra::app::worker_main(args[1], kRoles);
    if (args.size() < 4 || args.size() > 5) {
        std::cerr << "usage: headless_run SETTINGS_FILE FOLDER ACTIVITY_ID POINT_ID [VIDEO_TYPE]\n";
        return 64;
    }
    return run(args);
}
