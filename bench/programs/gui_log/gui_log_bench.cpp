// How long a real main window keeps its event loop from other work: first
// while it starts a run on a folder of 3,000 files (listing, sizes, the list
// of files, the run's end when no scanner can start), then while the worker
// messages of a run of 5,000 files come in bursts through the message pump
// into the list of files. A probe thread posts a call every 5 ms and the GUI
// thread notes how late it ran. Prints the worst latency last. Run under a
// display (xvfb-run).
#include "core/messagePump.h"
#include "core/queueService.h"
#include "core/runRequest.h"
#include "core/workerMessages.h"
#include "gui/uploaderFrame.h"
#include "support/temp_folder.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class NoDialogs : public quevra::gui::DialogProvider {
  public:
    void message(const wxString&) override {}
    bool confirm(const wxString&, const wxString&) override { return false; }
    std::optional<wxString> chooseFolder(wxWindow*, const wxString&, const wxString&) override {
        return std::nullopt;
    }
    bool runReport(const wxString&, bool) override { return false; }
    void notice(wxWindow*, const wxString&, const wxString&, bool) override {}
};

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

constexpr int kStartFiles = 3000;
constexpr int kFiles = 5000;
constexpr int kBurst = 250;
constexpr int kPause_ms = 40;

// What the workers say about one file on its way, in order; the progress
// message only touches the status bar and the list, the hashing step only the
// list.
std::vector<std::string> fileMessages(int k) {
    namespace m = quevra::messages;
    const std::string name = "clip_" + std::to_string(k) + ".mp4";
    const std::string file = "/data/素材/" + name;
    return {m::hashing(4242, file), m::md5Checking(4242, file), m::transferStarted(4343, file),
            m::percent(name, 50), m::transferSucceeded(4343, file)};
}
constexpr int kLoggedPerFile = 3;

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new BenchApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "gui_log: no display; run under xvfb-run\n");
        return 1;
    }
    (void)argc;
    wxTheApp->CallOnInit();

    auto server = quevra::QueueServer::start();
    if (!server) {
        std::fprintf(stderr, "gui_log: %s\n", server.error().c_str());
        return 1;
    }
    namespace fs = std::filesystem;
    const quevra::test::TempFolder tmp("quevra-gui-log");
    const fs::path& root = tmp.path();
    const fs::path folder = root / "素材";
    fs::create_directories(folder);
    fs::create_directories(root / "Desktop");
    for (int k = 0; k < kStartFiles; ++k)
        std::ofstream(folder / ("start_" + std::to_string(k) + ".mp4"), std::ios::binary)
            << std::string(1000 + k, 'x');

    NoDialogs dialogs;
    quevra::gui::FrameServices services;
    services.queues = server->get();
    services.dialogs = &dialogs;
    services.desktop = root / "Desktop";
    // No worker program: the run's scanner cannot start and the run ends as
    // soon as its files are listed, which is the whole start.
    services.workerExecutable = root / "no-worker";
    auto* frame = new quevra::gui::UploaderFrame(
        nullptr, services, "gui_log", quevra::gui::LoginUser{},
        R"({"result":[{"activity_title":"a","activity_id":1}]})", "13800138000", nullptr);

    // The probe runs through both parts; each part keeps its own worst. The
    // window's first showing (fonts, the first layout) is not counted.
    enum Part { kStart, kMessages, kShowing };
    std::atomic<int> part{kShowing};
    std::atomic<long long> worst_us[3] = {0, 0, 0};
    std::atomic<bool> probing{true};
    std::thread prober([&] {
        while (probing) {
            const auto sent = Clock::now();
            wxTheApp->CallAfter([sent, &worst_us, &part] {
                const long long us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent)
                        .count();
                auto& worst = worst_us[part.load()];
                long long w = worst.load();
                while (us > w && !worst.compare_exchange_weak(w, us)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // The start, pressed from inside the running event loop.
    {
        quevra::RunChoices choices;
        choices.folder = folder.string();
        choices.activity_id = 1;
        choices.point = 1;
        choices.video_type = "正片";
        const quevra::RunContext context{(*server)->address(), root / "settings.conf", {},
                                         "13800138000",        frame->tmpPath(),       1};
        const quevra::RunParams run = quevra::run_request(context, choices);
        frame->notebook->SetSelection(1);
        const auto begun = Clock::now();
        std::chrono::duration<double> listedAfter{0};
        wxGUIEventLoop loop;
        wxTimer press;
        press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            part = kStart;
            frame->startRun(run);
        });
        press.StartOnce(1000);
        wxTimer settle;
        settle.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
        wxTimer check;
        check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (frame->fileList().rows().size() != static_cast<std::size_t>(kStartFiles) ||
                frame->controller().trans_status() != 2)
                return;
            check.Stop();
            listedAfter = Clock::now() - begun - std::chrono::milliseconds(1000);
            // The end of the run and its report come right after.
            settle.StartOnce(500);
        });
        check.Start(10);
        loop.Run();
        std::printf("start of a run of %d files: listed and ended after %.2f s, worst "
                    "event-loop latency (ms): %.1f\n",
                    kStartFiles, listedAfter.count(), worst_us[kStart].load() / 1000.0);
    }
    // Setting up the second part outside the event loop is not counted.
    part = kShowing;
    frame->clearLog(); // the start's lines are no part of the count below

    quevra::QueueStore& store = (*server)->store();
    quevra::MessagePump pump;
    pump.start(store, [frame](std::string m) { frame->postWorkerMessage(std::move(m)); });

    // Every file of a run of 5,000 in the list, which is on screen.
    std::vector<quevra::FileList::Listed> files;
    for (int k = 0; k < kFiles; ++k)
        files.push_back({"/data/素材/clip_" + std::to_string(k) + ".mp4", 50'000'000});
    frame->listFiles(files);
    frame->notebook->SetSelection(1);

    int messages = 0;
    for (int k = 0; k < kFiles; ++k)
        messages += static_cast<int>(fileMessages(k).size());
    const int logged = kFiles * kLoggedPerFile;
    std::thread feeder([&] {
        int sent = 0;
        for (int k = 0; k < kFiles; ++k) {
            for (const std::string& msg : fileMessages(k)) {
                store.put_text(quevra::QueueId::messageQueue, msg);
                if (++sent % kBurst == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPause_ms));
            }
        }
    });

    const auto start = Clock::now();
    wxGUIEventLoop loop;
    wxTimer begin;
    begin.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { part = kMessages; });
    begin.StartOnce(1);
    wxTimer done;
    done.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        frame->flushLog();
        if (frame->txtLog->GetLineCount() - 1 >= logged &&
            frame->fileList().finished() == static_cast<std::size_t>(kFiles))
            loop.Exit();
    });
    done.Start(50);
    loop.Run();
    const double total_s = std::chrono::duration<double>(Clock::now() - start).count();
    done.Stop();
    feeder.join();
    probing = false;
    prober.join();
    pump.stop();

    std::printf("files in the list: %zu, %zu confirmed\n", frame->fileList().rows().size(),
                frame->fileList().finished());
    std::printf("messages: %d (%d logged) in bursts of %d every %d ms\n", messages, logged, kBurst,
                kPause_ms);
    std::printf("log lines: %d, all shown after %.2f s\n", frame->txtLog->GetLineCount() - 1,
                total_s);
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
    (*server)->stop();
    std::printf("messages: worst event-loop latency (ms): %.1f\n",
                worst_us[kMessages].load() / 1000.0);
    std::printf("worst event-loop latency (ms): %.1f (target < 50)\n",
                std::max(worst_us[kStart].load(), worst_us[kMessages].load()) / 1000.0);
    wxEntryCleanup();
    return 0;
}
