#include "support/uploader_process.h"

#include "common/settings.h"
#include "support/child_output.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::test {

namespace fs = std::filesystem;

int UploaderRun::count(const std::string& s) const {
    int n = 0;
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
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) {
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
    for (int i = 0; i < 600 && !stop; ++i) {
        const auto values = console_values(standin, prefix);
        if (values.size() > seen) return values.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

} // namespace

UploaderRun run_uploader(const StandinProcess& standin, const UploaderOptions& o) {
    UploaderRun run;
    const fs::path home = standin.folder() / "home";
    fs::create_directories(home);
    const fs::path settings = uploader_settings(standin, o.settings);

    std::vector<std::string> args = {
        QUEVRA_UPLOADER_EXE, "--headless",     "--settings", settings.string(), "--tel",  o.tel,
        "--activity",        o.activity,       "--point",    o.point,           "--type", o.type,
        "--folder",          o.folder.string()};
    args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0) env_store.emplace_back(*e);
    env_store.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    const size_t captchas = console_values(standin, "captcha ").size();
    const size_t codes = console_values(standin, "sms code for " + o.tel).size();
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return run;
    }
    if (o.on_start) o.on_start(static_cast<long>(pid));

    // Types the two answers as a person reading the stand-in's console would.
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        const std::string captcha = next_console_value(standin, "captcha ", captchas, stop) + "\n";
        if (::write(in[1], captcha.data(), captcha.size()) < 0) return;
        const std::string code =
            next_console_value(standin, "sms code for " + o.tel, codes, stop) + "\n";
        if (::write(in[1], code.data(), code.size()) < 0) return;
    });

    std::string pending;
    const bool timed_out = !read_child_output(
        out[0], std::chrono::steady_clock::now() + o.timeout, [&](std::string_view piece) {
            run.output += piece;
            pending += piece;
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                if (o.on_line) o.on_line(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        });
    stop = true;
    ::close(in[1]);
    typist.join();
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    run.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace quevra::test
