#include "support/uploader_process.h"

#include "common/settings.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/child_process.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quevra::test {

namespace fs = std::filesystem;

int UploaderRun::count(const std::string& s) const {
    int n = 0;
    // Goes on after the end of each match, so overlapping ones are not counted: "aa" is found
    // twice in "aaaa".
    for (size_t at = output.find(s); at != std::string::npos; at = output.find(s, at + s.size()))
        ++n;
    return n;
}

fs::path uploader_settings(const StandinProcess& standin,
                           const std::map<std::string, std::string>& extra) {
    const fs::path file = standin.folder() / "uploader.conf";
    const std::string port = std::to_string(standin.port());
    std::map<std::string, std::string> values = {
        {"host", "127.0.0.1"},
        {"port", port},
        {"auth_login", standin.secrets().auth_login},
        {"sms_sign_prefix", standin.secrets().sms_sign_prefix},
        {"sts_iv", standin.secrets().sts_iv},
        {"oss_endpoint", "http://127.0.0.1:" + port},
        {"oss_bucket", "quevra-demo"}};
    for (const auto& [name, value] : extra)
        values[name] = value;
    // A test cannot go on without its settings: gtest reports the throw.
    if (auto saved = Settings::save(file, values); !saved) throw std::runtime_error(saved.error());
    return file;
}

long message_pid(const std::string& line) {
    const auto at = line.find("进程id");
    if (at == std::string::npos) return -1;
    size_t i = at + std::string("进程id").size();
    // Only ASCII colons and spaces may stand between the label and the number: "进程id: 4321" gives
    // 4321, while any other character there leaves no digits and gives -1.
    while (i < line.size() && (line[i] == ':' || line[i] == ' '))
        ++i;
    long pid = 0;
    bool any = false;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        pid = pid * 10 + (line[i++] - '0');
        any = true;
    }
    return any ? pid : -1;
}

namespace {

// Values printed on the stand-in's console after `prefix` and ": ", in order.
std::vector<std::string> console_values(const StandinProcess& standin, const std::string& prefix) {
    std::vector<std::string> out;
    const std::string text = standin.console();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its newline still counts, and start then passes the end of the text,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) {
            // The last ": " splits the line, so whatever stands between the prefix and it, such as
            // a captcha's id, is left out. A line without one is skipped.
            const auto colon = line.rfind(": ");
            if (colon != std::string::npos) out.push_back(line.substr(colon + 2));
        }
        start = end + 1;
    }
    return out;
}

// Waits for a value that was not on the console before.
std::string next_console_value(const StandinProcess& standin, const std::string& prefix,
                               size_t seen, const std::atomic<bool>& stop) {
    // Up to 600 looks 50 ms apart, about 30 seconds. An empty string means that the time ran out
    // or stop was set.
    for (int i = 0; i < 600 && !stop; ++i) {
        const auto values = console_values(standin, prefix);
        if (values.size() > seen) return values.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

} // namespace

fs::path uploader_working_folder(const StandinProcess& standin) {
#ifdef _WIN32
    (void)standin;
    return platform::desktop_folder().value_or(fs::path()) / "zeb";
#else
    return standin.folder() / "home" / "Desktop" / "zeb";
#endif
}

UploaderRun run_uploader(const StandinProcess& standin, const UploaderOptions& o) {
    UploaderRun run;
    const fs::path home = standin.folder() / "home";
    fs::create_directories(home);
    const fs::path settings = uploader_settings(standin, o.settings);

    std::vector<std::string> args = {QUEVRA_UPLOADER_EXE,
                                     "--headless",
                                     "--settings",
                                     platform::utf8_of(settings),
                                     "--tel",
                                     o.tel,
                                     "--activity",
                                     o.activity,
                                     "--point",
                                     o.point,
                                     "--type",
                                     o.type,
                                     "--folder",
                                     platform::utf8_of(o.folder)};
    args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());

    const size_t captchas = console_values(standin, "captcha ").size();
    const size_t codes = console_values(standin, "sms code for " + o.tel).size();
    ChildProcess child;
    ChildStart start;
    start.args = args;
    start.env = {"HOME=" + platform::utf8_of(home)};
    if (!child.start(start)) return run;
    if (o.on_start) o.on_start(child.pid());

    // Types the two answers as a person reading the stand-in's console would.
    std::atomic<bool> stop{false};
    // Needs a thread of its own because the calling thread is busy reading output until the run
    // ends. The captcha goes first, and the wait for the code begins only once it has been
    // written.
    std::thread typist([&] {
        const std::string captcha = next_console_value(standin, "captcha ", captchas, stop) + "\n";
        if (stop || !child.write_input(captcha)) return;
        const std::string code =
            next_console_value(standin, "sms code for " + o.tel, codes, stop) + "\n";
        if (!stop) child.write_input(code);
    });

    // A piece may end in the middle of a line, so the rest is kept here until its newline arrives:
    // "ab" and then "c\nd" give the line "abc" and leave "d".
    std::string pending;
    const bool timed_out = !child.read_output(
        std::chrono::steady_clock::now() + o.timeout, [&](std::string_view piece) {
            pending += piece;
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, nl);
#ifdef _WIN32
                // Windows' C runtime ends the lines of text output with CRLF.
                if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
                run.output += line + '\n';
                if (o.on_line) o.on_line(line);
                pending.erase(0, nl + 1);
            }
        });
    // Text after the last newline joins the output but is not passed to on_line.
    run.output += pending;
    // The flag must be set before the join, or a typist still waiting for a value could hold it up
    // for the rest of its 30 seconds. The input is closed only after the join, when nothing can be
    // writing to it.
    stop = true;
    typist.join();
    child.close_input();
    // Killed before the wait, which could otherwise last as long as the child does. The status of
    // a killed run says nothing about the uploader, so -1 is reported instead.
    if (timed_out) child.kill();
    const int status = child.wait();
    run.exit_code = timed_out ? -1 : status;
    return run;
}

} // namespace quevra::test
