#include "gui_fixture.h"

#include "common/settings.h"
#include "support/linux_command.h"

#include <httplib.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace quevra::test {

namespace fs = std::filesystem;

std::string utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

std::string text(const fs::path& p) {
    return platform::utf8_of(p);
}

void GuiTest::SetUp() {
    fs::create_directories(root_ / "home");
#ifndef _WIN32 // Windows takes the profile's folders from the system, not from HOME
    // An unset HOME leaves saved_home_ empty, which TearDown reads as nothing to restore.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
#endif
}

void GuiTest::TearDown() {
    // The bucket lies below root_, and folder_ is declared after standin and so destroyed before
    // it. Stopping here ends the process while its folder's owner still exists.
    standin.stop();
#ifndef _WIN32
    if (!saved_home_.empty()) ::setenv("HOME", saved_home_.c_str(), 1);
#endif
}

void GuiTest::startStandin(const std::vector<std::string>& faults) {
    StandinOptions options;
    options.faults = faults;
    // The stand-in is a Linux program, also for the Windows build's tests.
    options.extra_args = {"--oss-data", linux_path(root_ / "bucket")};
    auto err = standin.start(options);
    ASSERT_FALSE(err) << *err;
    // One port serves both the backend and the object storage, so host, port and oss_endpoint all
    // lead to the same process.
    const std::string address = "http://127.0.0.1:" + std::to_string(standin.port());
    auto saved =
        Settings::save(settingsFile(), {{"host", "127.0.0.1"},
                                        {"port", std::to_string(standin.port())},
                                        {"auth_login", standin.secrets().auth_login},
                                        {"sms_sign_prefix", standin.secrets().sms_sign_prefix},
                                        {"sts_iv", standin.secrets().sts_iv},
                                        {"oss_endpoint", address},
                                        {"oss_bucket", "quevra-demo"}});
    ASSERT_TRUE(saved) << saved.error();
}

// Both values go into the query string unescaped, so they must be plain words. The tests pass the
// kind "none" to lift a fault again.
void GuiTest::setFault(const std::string& endpoint, const std::string& kind) {
    httplib::Client cli("127.0.0.1", standin.port());
    auto res = cli.Post(("/__standin/fault?endpoint=" + endpoint + "&kind=" + kind).c_str());
    ASSERT_TRUE(res) << "stand-in did not answer the fault switch";
    ASSERT_EQ(res->status, 200) << res->body;
}

backend::BackendConfig GuiTest::config() const {
    auto settings = Settings::load(settingsFile());
    EXPECT_TRUE(settings) << settings.error();
    auto cfg = backend::backend_config(*settings);
    EXPECT_TRUE(cfg) << cfg.error();
    return *cfg;
}

std::string GuiTest::requestLog() const {
    std::ifstream in(standin.record_file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool pumpUntil(const std::function<bool()>& done, const std::string& what, long limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The condition is tested before the deadline, so one that already holds returns true without
    // turning the loop.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "gave up waiting for: " << what;
            return false;
        }
        // With true, a call made while another yield is in progress returns quietly instead of
        // raising a wxWidgets assertion, which would fail the test.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pumpPending() {
    // Several rounds, because a handler may queue further events; a fixed number, so a queue that
    // keeps refilling cannot hang the test.
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
    }
}

void click(wxWindow* button) {
    ASSERT_TRUE(button->IsEnabled()) << "pressed a disabled button";
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    // The handlers run inside this call, so their effects can be checked as soon as click returns.
    button->ProcessWindowEvent(e);
}

void pick(wxComboBox* combo, int index) {
    ASSERT_TRUE(combo->IsEnabled());
    // The cast turns a negative index into a huge number, so -1 fails this check too.
    ASSERT_LT(static_cast<unsigned>(index), combo->GetCount());
    // SetSelection sends no event of its own, so the handlers hear of the choice only through the
    // one built below.
    combo->SetSelection(index);
    wxCommandEvent e(wxEVT_COMBOBOX, combo->GetId());
    e.SetEventObject(combo);
    e.SetInt(index);
    e.SetString(combo->GetString(index));
    combo->ProcessWindowEvent(e);
}

wxImage capture(wxWindow* window) {
    wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(window));
    if (top) top->Raise();
    window->Refresh();
    window->Update();
    // Let the X server draw what was just mapped.
    for (int i = 0; i < 20; ++i) {
        pumpPending();
        wxMilliSleep(20);
    }
    const wxRect r = window->GetScreenRect();
    wxBitmap bmp(r.width, r.height, 24);
    {
        // The inner block ends the memory DC's hold on the bitmap before the bitmap is converted
        // to an image.
        wxScreenDC screen;
        wxMemoryDC mem(bmp);
        if (!mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y)) return wxImage();
    }
    return bmp.ConvertToImage();
}

bool saveScreenshot(wxWindow* window, const fs::path& file) {
    const wxImage img = capture(window);
    if (!img.IsOk()) return false;
    fs::create_directories(file.parent_path());
    if (!img.SaveFile(wxString::FromUTF8(text(file)), wxBITMAP_TYPE_PNG)) return false;
    // A capture of nothing is a single colour.
    std::set<unsigned> colours;
    const unsigned char* d = img.GetData();
    // Looks at every seventh pixel and stops at eight different colours. Each is packed into one
    // number: red 1, green 2, blue 3 gives 65536 + 512 + 3 = 66051.
    for (int i = 0; i < img.GetWidth() * img.GetHeight() && colours.size() < 8; i += 7)
        colours.insert(d[3 * i] << 16 | d[3 * i + 1] << 8 | d[3 * i + 2]);
    return colours.size() >= 8;
}

fs::path screenshotFolder(const fs::path& fallback) {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("QUEVRA_SCREENSHOTS"); dir && *dir) return dir;
    return fallback;
}

} // namespace quevra::test
