// Feeds the worker messages of a run of 5,000 files in bursts through the
// message pump into a real main window showing the list of files, and measures how long the event loop is kept from other work:
// a probe thread posts a call every 5 ms and the GUI thread notes how late it
// ran. Prints the worst latency last. Run under a display (xvfb-run).
#include "core/messagePump.h"
#include "core/queueService.h"
#include "core/workerMessages.h"
#include "gui/uploaderFrame.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
};

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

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
    NoDialogs dialogs;
    quevra::gui::FrameServices services;
    services.queues = server->get();
    services.dialogs = &dialogs;
    auto* frame = new quevra::gui::UploaderFrame(
        nullptr, services, "gui_log", quevra::gui::LoginUser{},
        R"({"result":[{"activity_title":"a","activity_id":1}]})", "13800138000", nullptr);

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

    std::atomic<long long> worst_us{0};
    std::atomic<bool> probing{true};
    std::thread prober([&] {
        while (probing) {
            const auto sent = Clock::now();
            wxTheApp->CallAfter([sent, &worst_us] {
                const long long us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent)
                        .count();
                long long w = worst_us.load();
                while (us > w && !worst_us.compare_exchange_weak(w, us)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const auto start = Clock::now();
    wxGUIEventLoop loop;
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
    std::printf("worst event-loop latency (ms): %.1f (target < 100)\n", worst_us.load() / 1000.0);
    wxEntryCleanup();
    return 0;
}
