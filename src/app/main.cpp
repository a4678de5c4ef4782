// Quevra Uploader: the window process, a headless run, or one of their worker processes.
#include "app/commandLine.h"
#include "app/guiMain.h"
#include "app/headless.h"
#include "app/worker_main.h"
#include "common/settings.h"
#include "core/workerLaunch.h"
#include "platform/platform.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Every role, for an installation whose worker executables are missing.
constexpr quevra::app::WorkerRole kRoles[] = {
    {quevra::ROLE_SCANNER, quevra::app::runScanner},
    {quevra::ROLE_PREPARATION, quevra::app::runPreparation},
    {quevra::ROLE_UPLOAD, quevra::app::runUpload},
};

} // namespace

int main(int argc, char** argv) {
    using namespace quevra::app;
    // Folder and file names on the command line are UTF-8 from here on.
    std::vector<std::string> args = quevra::platform::program_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    const Mode mode = commandMode(args);
    if (mode != Mode::window) quevra::platform::use_parent_console();
    quevra::platform::use_utf8_console();
    switch (mode) {
    // A worker runs only its role, never the start-up of the window process.
    case Mode::worker:
        return worker_main(args[1], kRoles);
    // Answered before anything starts: no display, settings file or queue service needed.
    case Mode::help:
        std::cout << helpText(quevra::Settings::default_path());
        return 0;
    case Mode::version:
        std::cout << versionText();
        return 0;
    case Mode::headless:
        return headlessMain(args);
    case Mode::window:
        break;
    }
    return guiMain(argc, argv, args);
}
