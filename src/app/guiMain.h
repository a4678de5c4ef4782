#pragma once

#include <string>
#include <vector>

namespace quevra::app {

// The window process: queue service, then the GUI application, the login
// dialog, the main window and the event loop. Options: windowOptionRules().
int guiMain(int argc, char** argv, const std::vector<std::string>& args);

} // namespace quevra::app
