// Quevra Uploader: the window process, or one of its worker processes.
#include "app/guiMain.h"
#include "app/headless.h"
#include "app/workerMain.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A worker runs only its role, never the start-up of the window process.
    if (args.size() == 2 && args[0] == "--worker") return quevra::app::workerMain(args[1]);
    if (!args.empty() && args[0] == "--headless") return quevra::app::headlessMain(args);
    return quevra::app::guiMain(argc, argv, args);
}
