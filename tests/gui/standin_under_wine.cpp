// The window tests' stand-in on Windows, where they run under Wine: the
// stand-in is a Linux program, which Wine starts but neither connects to our
// pipes nor gives us a handle of. tests/gui/standin-under-wine runs it and
// talks to us through files in a folder both sides see: below /tmp, which is
// Z:\tmp under Wine.
#include "support/standin_process.h"

#include "common/settings.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quevra::test {

namespace fs = std::filesystem;

namespace {

// A file's name on the Linux side, as Wine maps it (C: is the prefix's
// drive_c, Z: the root).
std::string unix_path(const fs::path& windows) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // Wine's kernel32 has this function and the one of Windows itself does not, so it is looked up
    // at run time, once. Without it the path is returned unchanged.
    static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return windows.string();
    char* name = to_unix(fs::absolute(windows).wstring().c_str());
    if (!name) return windows.string();
    // Wine allocates the name on the process heap and leaves freeing it to the caller, so it is
    // copied first.
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring quoted(const std::string& arg) {
    // Arguments arrive as UTF-8 and leave as wide text for CreateProcessW. The outer quotes keep
    // one with spaces whole, and an inner quote gets a backslash: a"b becomes "a\"b".
    std::wstring w = fs::u8path(arg).wstring();
    std::wstring out = L"\"";
    for (wchar_t c : w) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

// The Linux process id of this process: /proc/self as Wine opens it for us.
std::string own_unix_pid() {
    std::ifstream stat("Z:\\proc\\self\\stat");
    std::string pid;
    // The process id is the first field and >> stops at the space after it: "4321 (name) S" gives
    // 4321.
    stat >> pid;
    return pid.empty() ? "0" : pid;
}

std::string read_file(const fs::path& file) {
    // A file that does not exist yet reads as an empty string; launch and stop rely on that while
    // they poll.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

StandinProcess::~StandinProcess() {
    // Stopping comes first, because it talks to the process through files in the folder removed
    // below. The removal reports through ec, so the destructor does not throw.
    stop();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::optional<std::string> StandinProcess::make_folder() {
    static int serial = 0;
    const fs::path dir =
        "Z:\\tmp\\quevra-standin-wine-" + own_unix_pid() + "-" + std::to_string(++serial);
    std::error_code ec;
    // A process id can come round again. Files left in a folder of the same name would mislead
    // launch and stop, which take a stdout or exit file as news from the present process.
    fs::remove_all(dir, ec);
    if (!fs::create_directories(dir, ec)) return "cannot make " + dir.string();
    // Set only once the folder exists, so the destructor never removes one that was not made here.
    folder_ = dir;
    return std::nullopt;
}

std::optional<std::string> StandinProcess::start(const StandinOptions& options) {
    if (auto failed = make_folder()) return failed;
    const fs::path settings = folder_ / "settings.conf";
    if (auto saved =
            Settings::save(settings, {{"auth_login", secrets_.auth_login},
                                      {"sms_sign_prefix", secrets_.sms_sign_prefix},
                                      {"sts_iv", secrets_.sts_iv},
                                      {"face_access_key_id", secrets_.face_access_key_id},
                                      {"face_access_key_secret", secrets_.face_access_key_secret}});
        !saved) {
        return saved.error();
    }
    // Port 0 lets the system choose a free port, which launch reads from the listening line. Paths
    // are given in their Linux form.
    std::vector<std::string> args = {QUEVRA_STANDIN_EXE,
                                     "--settings",
                                     unix_path(settings),
                                     "--data",
                                     options.data ? unix_path(*options.data)
                                                  : std::string(QUEVRA_STANDIN_DEMO_DATA),
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     "0",
                                     "--record",
                                     unix_path(record_file()),
                                     "--oss-data",
                                     unix_path(folder_ / "bucket")};
    for (const auto& f : options.faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    // Options naming a file or folder (--oss-data) name it as Linux sees it.
    for (const auto& a : options.extra_args)
        args.push_back(a.size() > 2 && a[1] == ':' && a[2] == '\\' ? unix_path(fs::u8path(a)) : a);
    return launch(std::move(args));
}

std::optional<std::string> StandinProcess::launch(std::vector<std::string> args) {
    std::wstring command = quoted(QUEVRA_STANDIN_UNDER_WINE) + L" " + quoted(unix_path(folder_)) +
                           L" " + quoted(own_unix_pid());
    for (const auto& a : args)
        command += L" " + quoted(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line it is given, so it gets the string's own buffer
    // and not a constant.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return "cannot start " + std::string(QUEVRA_STANDIN_UNDER_WINE) + " (error " +
               std::to_string(GetLastError()) + ")";
    }
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    // No real process id, only a mark above 0 without which stop() would return at once.
    pid_ = 1; // running; its end is told through the folder
    const std::string prefix = "listening 127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = read_file(folder_ / "stdout");
        if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos) {
            port_ = std::atoi(out.c_str() + prefix.size());
            if (port_ <= 0) return "bad listening line: " + out;
            return std::nullopt;
        }
        if (fs::exists(folder_ / "exit")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stops before reading the console, so the message can include what was printed on the way
    // out.
    stop();
    return "no listening line; console: " + console();
}

int StandinProcess::stop() {
    if (pid_ <= 0) return -1;
    // Cleared before the wait, so a second call, such as the destructor's after a test's own stop,
    // returns -1 at once.
    pid_ = -1;
    std::ofstream(folder_ / "stop").put('\n');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string status = read_file(folder_ / "exit");
        // An empty text means that the file is missing or not yet written, so the loop goes on.
        // After 20 seconds without a status the result is -1.
        if (!status.empty()) return std::atoi(status.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::string StandinProcess::console() const {
    return read_file(folder_ / "console.txt");
}

std::optional<std::string> StandinProcess::last_console_value(const std::string& prefix) const {
    const std::string text = console();
    // Searches from the end, so the newest value wins when the same prefix was printed several
    // times.
    const auto at = text.rfind(prefix);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + prefix.size();
    // If the last line has no newline yet, the length becomes huge and substr cuts it at the end
    // of the text.
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace quevra::test
