/*
 * Runs the window process from its command line to its exit status. guiMain parses the options and
 * starts the queue service, then hands control to wxWidgets, which calls back into the application
 * object: OnInit loads the settings, shows the login and builds the main window, and OnRun enters
 * the event loop if that window exists. The application object only borrows the queue service, so
 * the service is stopped after wxEntry has returned.
 */
#include "app/guiMain.h"

#include "app/commandLine.h"
#include "backend/backendConfig.h"
#include "common/commonVar.h"
#include "common/settings.h"
#include "core/queueService.h"
#include "core/rememberedChoices.h"
#include "gui/dialogProvider.h"
#include "gui/interfaceLanguage.h"
#include "gui/loginDialog.h"
#include "gui/uploaderFrame.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <wx/app.h>
#include <wx/init.h>

#include <iostream>

namespace quevra::app {

namespace {

class UploaderApp : public wxApp {
  public:
    UploaderApp(QueueServer& queues, std::filesystem::path settings)
        : queues_(queues), settings_(std::move(settings)) {}

    // Returns true even when there is no window to show: false would make wxEntry report a failed
    // start, whereas true lets OnRun see the null frame_ and end with status 0. The base class's
    // OnInit is not called, so wxWidgets' own command-line parsing does not run.
    bool OnInit() override {
        auto settings = Settings::load(settings_);
        // The window's language: the setting `language`, else the system's.
        const gui::InterfaceLanguage language =
            gui::choose_language(settings ? settings->get("language") : std::nullopt);
        // Kept in a member because destroying a wxLocale restores the previous one. For a program
        // in /opt/q/bin the folder passed is /opt/q/bin/../share/locale.
        locale_ = gui::set_up_language(language, platform::self_executable().parent_path() / ".." /
                                                     "share" / "locale");
        // A failed load is carried into cfg as its error, so the one check below covers both the
        // settings file and the backend values.
        auto cfg = settings ? backend::backend_config(*settings)
                            : Expected<backend::BackendConfig>(Error{settings.error()});
        if (!cfg) {
            // Names the setting and the file, never a value.
            dialogs_.message(wxString::FromUTF8(cfg.error()));
            return true;
        }
        auto* login = new gui::loginDialog(nullptr, wxString::FromUTF8("短视频 Login"), *cfg);
        // The phone number of the last run is offered; it is all the login keeps.
        const RememberedChoices last = load_remembered_choices(remembered_choices_file(settings_));
        if (!last.tel.empty()) login->editTel->SetValue(wxString::FromUTF8(last.tel));
        const gui::LoginOutcome outcome = login->Show();
        login->Hide();
        // Both must be present, since the frame's constructor call below dereferences them.
        if (!outcome.user || !outcome.activityAnswer) {
            login->Destroy();
            return true;
        }
        gui::FrameServices services;
        services.queues = &queues_;
        services.backend = *cfg;
        services.settingsFile = settings_;
        services.workerExecutable = platform::self_executable();
        services.dialogs = &dialogs_;
        services.desktop = platform::desktop_folder().value_or(std::filesystem::path());
        frame_ = new gui::UploaderFrame(
            nullptr, services, wxString::FromUTF8(commonVar::APP_TITLE) + commonVar::VERSION,
            *outcome.user, *outcome.activityAnswer, outcome.tel, login);
        return true;
    }

    // Without a main window (login cancelled, settings unusable) there is no
    // event loop to run.
    int OnRun() override { return frame_ ? wxApp::OnRun() : 0; }

  private:
    QueueServer& queues_;
    std::filesystem::path settings_;
    gui::WxDialogs dialogs_;
    std::unique_ptr<wxLocale> locale_;
    gui::UploaderFrame* frame_ = nullptr;
};

} // namespace

int guiMain(int argc, char** argv, const std::vector<std::string>& args) {
    const auto options = parseWindowOptions(args);
    if (!options) {
        std::cerr << options.error() << "\n" << windowUsage();
        return EXIT_USAGE;
    }
    const std::filesystem::path settings = options->settings.empty()
                                               ? Settings::default_path()
                                               : platform::path_from_utf8(options->settings);
    // The queue service comes first, before anything of the GUI.
    auto server = QueueServer::start();
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    // wxWidgets owns the application object from here on and deletes it in its own clean-up.
    wxApp::SetInstance(new UploaderApp(**server, settings));
    // Only the program name is passed on; the options were already parsed above.
    int wx_argc = argc > 0 ? 1 : 0;
    const int rc = wxEntry(wx_argc, argv);
    (*server)->stop();
    return rc;
}

} // namespace quevra::app
