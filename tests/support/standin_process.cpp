#include "support/standin_process.h"

#include "common/settings.h"
#include "support/child_process.h"
#include "support/linux_command.h"
#include "support/loopback_tcp.h"
#include "utils/json.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quevra::test {

namespace fs = std::filesystem;

StandinProcess::~StandinProcess() {
    // Runs before the members are destroyed: stopping may still read the exit status from folder_,
    // which is deleted only afterwards. After an earlier stop() this does nothing, as pid_ is
    // already -1.
    stop();
}

const fs::path& StandinProcess::folder() const {
    // Static, so that the reference returned before any start stays valid; its path is empty.
    static const fs::path none;
    return folder_ ? folder_->path() : none;
}

std::optional<std::string> StandinProcess::make_folder() {
    try {
        // TempFolder throws when it cannot make a folder; the catch turns that into the error text
        // the start methods return. On a second start the new holder replaces the old one, whose
        // folder is then deleted.
        folder_ = std::make_unique<TempFolder>("quevra-standin");
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> StandinProcess::start(const StandinOptions& options) {
    if (auto failed = make_folder()) return failed;
    const fs::path settings = folder() / "settings.conf";
    if (auto saved =
            Settings::save(settings, {{"auth_login", secrets_.auth_login},
                                      {"sms_sign_prefix", secrets_.sms_sign_prefix},
                                      {"sts_iv", secrets_.sts_iv},
                                      {"face_access_key_id", secrets_.face_access_key_id},
                                      {"face_access_key_secret", secrets_.face_access_key_secret}});
        !saved) {
        return saved.error();
    }
    // The shipped data's path is the stand-in's own already.
    const std::string data =
        options.data ? linux_path(*options.data) : std::string(QUEVRA_STANDIN_DEMO_DATA);

    std::vector<std::string> args = {QUEVRA_STANDIN_EXE,
                                     "--settings",
                                     linux_path(settings),
                                     "--data",
                                     data,
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     "0",
                                     "--record",
                                     linux_path(record_file()),
                                     "--oss-data",
                                     linux_path(folder() / "bucket")};
    // Each fault gets a flag of its own: two entries become --fault, first, --fault, second.
    for (const auto& f : options.faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    return launch(std::move(args));
}

std::optional<std::string> StandinProcess::start_oss(const OssStandinOptions& options) {
    if (auto failed = make_folder()) return failed;
    // Object storage alone needs no settings file; its credentials go on the command line, and its
    // data folder is the caller's, so it outlives the temporary folder.
    std::vector<std::string> args = {QUEVRA_OSS_STANDIN_EXE, "--port", "0", "--data",
                                     linux_path(options.data)};
    for (const auto& c : options.creds) {
        args.push_back("--cred");
        args.push_back(c);
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    return launch(std::move(args));
}

std::string StandinProcess::console() const {
    // Reads the file afresh on each call, so a later call sees what was written since. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(folder() / "console.txt", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> StandinProcess::last_console_value(const std::string& prefix) const {
    const std::string text = console();
    // Searches from the end, so the newest of several matches wins.
    const auto at = text.rfind(prefix);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + prefix.size();
    // With "captcha 7f: ab12" and a newline, the prefix "captcha 7f: " ends at 12 and the newline
    // is at 16, so 4 characters are taken. Without a newline the count exceeds what is left, and
    // substr stops at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

namespace {

void post_control(int port, const std::string& target) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post(target, "", "text/plain");
    // The result is empty when no HTTP answer came at all, so it must be tested before its status
    // is read.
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
    // Text that does not parse and JSON without "uploads" both end as a null pointer here, and so
    // in the same error.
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
    // A field that is absent or not an integer counts as 0, so a request without a part number
    // gets part 0.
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
    // Puts the requests in order of their start, whatever order the reply had. Requests with equal
    // start times may come out either way round, as std::sort is not stable.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.startUs < b.startUs; });
    return out;
}

std::optional<std::string> raw_exchange(int port, const std::string& request) {
    const tcp::Socket s = tcp::connect_loopback(port);
    if (s == tcp::kNoSocket) return std::nullopt;
    tcp::send_all(s, request);
    std::string answer;
    char buf[4096];
    // Reads until the peer closes or an error occurs, so the request should make the server close
    // the connection, or this waits for as long as it stays open. What arrived before an error is
    // still returned.
    while (true) {
        const auto n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    tcp::close(s);
    return answer;
}

} // namespace quevra::test
