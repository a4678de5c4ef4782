#include "platform/process.h"

namespace quevra::platform {

namespace {

// One argument as CommandLineToArgvW reads it back: bare when it has no
// blank or quote; else quoted, a quote escaped by a backslash, and the
// backslashes before a quote (the closing one included) doubled. Other
// backslashes stand for themselves.
void append_argument(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        for (; it != arg.end() && *it == '\\'; ++it)
            ++backslashes;
        if (it == arg.end()) {
            line.append(backslashes * 2, '\\');
            break;
        }
        if (*it == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        line += *it;
    }
    line += '"';
}

} // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    // The program name is read up to the closing quote, escapes unseen; a
    // Windows path holds no quote.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        append_argument(line, arg);
    }
    return line;
}

// Starting and reaping are the system's (posix/, win32/).
Expected<long> ChildProcesses::spawn(const std::filesystem::path& exe,
                                     const std::vector<std::string>& args,
                                     const std::string& input) {
    return start(exe, args, input, nullptr);
}

Expected<long> ChildProcesses::spawn(const std::filesystem::path& exe,
                                     const std::vector<std::string>& args, const std::string& input,
                                     const RunGroup& group) {
    return start(exe, args, input, &group);
}

} // namespace quevra::platform
