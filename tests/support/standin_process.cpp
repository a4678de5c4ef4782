#include "support/standin_process.h"

#include "common/settings.h"
#include "utils/json.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::test {

namespace fs = std::filesystem;

namespace {

// Reads one line from `fd`, giving up after `limit_ms` without data so that a
// broken program fails the test instead of hanging it.
std::optional<std::string> read_line(int fd, int limit_ms) {
    std::string line;
    char c = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

} // namespace

StandinProcess::~StandinProcess() {
    stop();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::optional<std::string> StandinProcess::make_folder() {
    std::string tmpl = (fs::temp_directory_path() / "quevra-standin-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::string("mkdtemp failed");
    folder_ = tmpl;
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
    const fs::path data = options.data.value_or(QUEVRA_STANDIN_DEMO_DATA);

    std::vector<std::string> args = {QUEVRA_STANDIN_EXE,
                                     "--settings",
                                     settings.string(),
                                     "--data",
                                     data.string(),
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     "0",
                                     "--record",
                                     record_file().string(),
                                     "--oss-data",
                                     (folder_ / "bucket").string()};
    for (const auto& f : options.faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    return launch(std::move(args));
}

std::optional<std::string> StandinProcess::start_oss(const OssStandinOptions& options) {
    if (auto failed = make_folder()) return failed;
    std::vector<std::string> args = {QUEVRA_OSS_STANDIN_EXE, "--port", "0", "--data",
                                     options.data.string()};
    for (const auto& c : options.creds) {
        args.push_back("--cred");
        args.push_back(c);
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    return launch(std::move(args));
}

std::optional<std::string> StandinProcess::launch(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return std::string("pipe failed");
    const std::string err_path = (folder_ / "console.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        return "posix_spawn failed: " + std::string(std::strerror(rc));
    }
    const auto line = read_line(out[0], 20000);
    ::close(out[0]);
    const std::string prefix = "listening 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) {
        stop();
        return "no listening line; console: " + console();
    }
    port_ = std::atoi(line->c_str() + prefix.size());
    if (port_ <= 0) return "bad listening line: " + *line;
    return std::nullopt;
}

int StandinProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string StandinProcess::console() const {
    std::ifstream in(folder_ / "console.txt", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> StandinProcess::last_console_value(const std::string& prefix) const {
    const std::string text = console();
    const auto at = text.rfind(prefix);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

namespace {

void post_control(int port, const std::string& target) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post(target, "", "text/plain");
    if (!r || r->status != 200) throw std::runtime_error("the stand-in refused POST " + target);
}

} // namespace

void StandinProcess::faults(const std::string& query) const {
    post_control(port_, "/-/faults?" + query);
}

void StandinProcess::resetRecord() const {
    post_control(port_, "/-/reset");
}

void StandinProcess::backend_fault(const std::string& endpoint, const std::string& kind,
                                   int times) const {
    post_control(port_, "/__standin/fault?endpoint=" + endpoint + "&kind=" + kind +
                            "&times=" + std::to_string(times));
}

std::vector<std::string> StandinProcess::unfinished_uploads() const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/-/uploads");
    if (!r || r->status != 200) throw std::runtime_error("no uploads from the stand-in");
    auto j = parse_json(r->body);
    const JsonValue* uploads = j ? j->find("uploads") : nullptr;
    if (!uploads) throw std::runtime_error("uploads is not the stand-in's JSON");
    std::vector<std::string> keys;
    for (const auto& u : uploads->items())
        keys.push_back(u.string_member("key").value_or(""));
    return keys;
}

std::vector<StandinRecord> StandinProcess::record() const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/-/record");
    if (!r || r->status != 200) throw std::runtime_error("no record from the stand-in");
    auto j = parse_json(r->body);
    if (!j) throw std::runtime_error("record is not JSON");
    const JsonValue* requests = j->find("requests");
    if (!requests) throw std::runtime_error("record lacks requests");
    const auto number = [](const JsonValue& e, const char* name) {
        const JsonValue* v = e.find(name);
        return v ? v->as_int64().value_or(0) : 0;
    };
    std::vector<StandinRecord> out;
    for (const auto& e : requests->items()) {
        StandinRecord s;
        s.method = e.string_member("method").value_or("");
        s.op = e.string_member("op").value_or("");
        s.key = e.string_member("key").value_or("");
        s.part = static_cast<int>(number(e, "part"));
        s.bytes = static_cast<std::uint64_t>(number(e, "bytes"));
        s.status = static_cast<int>(number(e, "status"));
        s.startUs = number(e, "start_us");
        s.endUs = number(e, "end_us");
        s.clientPort = static_cast<int>(number(e, "client_port"));
        out.push_back(s);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.startUs < b.startUs; });
    return out;
}

std::optional<std::string> raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buf[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

} // namespace quevra::test
