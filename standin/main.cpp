// quevra-standin: plays the maker's backend on the loopback interface for the
// demo and the tests, and face detection when the settings hold a face key
// pair (face_access_key_id, face_access_key_secret).
//
//   quevra-standin --settings FILE --data FILE [--host 127.0.0.1] [--port 0]
//                  [--record FILE.jsonl] [--sts-lifetime SECONDS]
//                  [--oss-data DIR] [--oss-bucket NAME] [--oss-region NAME]
//                  [--oss-key ID:SECRET[:TOKEN[:EXPIRES]] ...]
//                  [--fault ENDPOINT=KIND ...]
//
// Object storage shares the port: a request addressed to the bucket, by Host
// ("<bucket>.<endpoint>", as the SDKs send it) or path style
// ("/<bucket>/<key>"), is object storage, whatever its key; everything else
// is the backend or face detection (the object store's control routes for
// tests stay under "/-/", which no bucket name starts with). Object storage
// accepts the credentials the backend issued and any --oss-key.
//
// The first line on standard output is "listening HOST:PORT"; everything else
// goes to standard error. SIGTERM or SIGINT stops it.

#include "common/settings.h"
#include "standin/backend_service.h"
#include "standin/credentials_registry.h"
#include "standin/demo_data.h"
#include "standin/face_service.h"
#include "standin/fault_switches.h"
#include "standin/http_front.h"
#include "standin/oss_service.h"
#include "standin/request_log.h"

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quevra;
using namespace quevra::standin;

struct Options {
    std::string settings;
    std::string data;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string record;
    long sts_lifetime_s = 3600;
    std::vector<std::string> faults;
    std::string oss_data; // where stored objects lie
    std::string oss_bucket = "quevra-demo";
    std::string oss_region = "cn-beijing";
    std::vector<Cred> oss_keys;
};

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "quevra-standin: %s\n"
                 "usage: quevra-standin --settings FILE --data FILE [--host 127.0.0.1] "
                 "[--port 0] [--record FILE.jsonl] [--sts-lifetime SECONDS] "
                 "[--oss-data DIR] [--oss-bucket NAME] [--oss-region NAME] "
                 "[--oss-key ID:SECRET[:TOKEN[:EXPIRES]] ...] "
                 "[--fault ENDPOINT=KIND ...]\n",
                 why.c_str());
    return 2;
}

// OSS's rule: 3 to 63 lower-case letters, digits and '-', no '-' at either end.
bool valid_bucket_name(const std::string& name) {
    if (name.size() < 3 || name.size() > 63 || name.front() == '-' || name.back() == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool to_long(const std::string& s, long& out) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

Expected<void> parse_args(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return make_error("missing value after " + arg);
        const std::string value = argv[++i];
        long n = 0;
        if (arg == "--settings") {
            o.settings = value;
        } else if (arg == "--data") {
            o.data = value;
        } else if (arg == "--host") {
            o.host = value;
        } else if (arg == "--port") {
            if (!to_long(value, n) || n < 0 || n > 65535) return make_error("bad port " + value);
            o.port = static_cast<int>(n);
        } else if (arg == "--record") {
            o.record = value;
        } else if (arg == "--sts-lifetime") {
            if (!to_long(value, n) || n <= 0) return make_error("bad lifetime " + value);
            o.sts_lifetime_s = n;
        } else if (arg == "--fault") {
            o.faults.push_back(value);
        } else if (arg == "--oss-data") {
            o.oss_data = value;
        } else if (arg == "--oss-bucket") {
            o.oss_bucket = value;
        } else if (arg == "--oss-region") {
            o.oss_region = value;
        } else if (arg == "--oss-key") {
            auto key = parse_cred_arg(value);
            if (!key) return make_error("bad --oss-key (ID:SECRET[:TOKEN[:EXPIRES]])");
            o.oss_keys.push_back(*key);
        } else {
            return make_error("unknown option " + arg);
        }
    }
    if (o.settings.empty() || o.data.empty())
        return make_error("--settings and --data are required");
    if (o.oss_data.empty())
        o.oss_data = (std::filesystem::temp_directory_path() /
                      ("quevra-standin-oss-" + std::to_string(::getpid())))
                         .string();
    if (!valid_bucket_name(o.oss_bucket)) return make_error("bad bucket name " + o.oss_bucket);
    // Path style, the bucket is the first path segment: it must not be one of
    // the backend's.
    if (o.oss_bucket == "vendra" || o.oss_bucket == "captcha")
        return make_error("the bucket name " + o.oss_bucket + " is taken by the backend's paths");
    // The stand-in plays a remote peer for local tests only.
    if (o.host != "127.0.0.1") return make_error("only 127.0.0.1 is allowed as --host");
    return {};
}

// Settings::load may print a diagnostic on standard output, which must carry
// nothing before the "listening" line; send it to standard error meanwhile.
Expected<Settings> load_settings_quietly(const std::string& file) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    auto settings = Settings::load(file);
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    return settings;
}

// The object-storage side's view of the credentials the backend issued.
class RegistryLookup : public CredentialLookup {
  public:
    explicit RegistryLookup(const CredentialsRegistry& registry) : registry_(registry) {}
    std::optional<Cred> find(const std::string& accessKeyId) override {
        auto issued = registry_.find(accessKeyId);
        if (!issued) return std::nullopt;
        return Cred{issued->access_key_id, issued->access_key_secret, issued->security_token,
                    issued->expires_at};
    }

  private:
    const CredentialsRegistry& registry_;
};

} // namespace

int main(int argc, char** argv) {
    Options opts;
    if (auto parsed = parse_args(argc, argv, opts); !parsed) return usage(parsed.error());

    auto settings = load_settings_quietly(opts.settings);
    if (!settings) return usage(settings.error());
    BackendConfig config;
    for (auto [value, target] : {std::pair{settings->auth_login(), &config.auth_login},
                                 std::pair{settings->sms_sign_prefix(), &config.sms_sign_prefix},
                                 std::pair{settings->sts_iv(), &config.sts_iv}}) {
        if (!value) return usage(value.error());
        *target = *value;
    }
    auto data = DemoData::load(opts.data);
    if (!data) return usage(data.error());

    FaultSwitches faults;
    for (const auto& f : opts.faults) {
        if (auto set = faults.set_from_arg(f); !set) return usage(set.error());
    }
    RequestLog log;
    if (!opts.record.empty()) {
        if (auto opened = log.open(opts.record); !opened) return usage(opened.error());
    }

    // Signals are taken by one thread with sigwait; every other thread,
    // httplib's workers included, inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    CredentialsRegistry credentials{std::chrono::seconds(opts.sts_lifetime_s)};
    // Object storage accepts exactly the credentials the backend has issued.
    RegistryLookup issued(credentials);
    InMemoryCredentials given;
    for (const auto& key : opts.oss_keys)
        given.add(key);
    ChainedCredentials accepted({&issued, &given});
    OssServiceOptions oss_options;
    oss_options.dataFolder = opts.oss_data;
    oss_options.bucket = opts.oss_bucket;
    oss_options.region = opts.oss_region;
    std::error_code mk;
    std::filesystem::create_directories(opts.oss_data, mk);
    OssService oss(oss_options, accepted);
    config.public_host = opts.host;
    BackendService backend(std::move(config), std::move(*data), credentials);
    HttpFront front(faults, log);
    front.add_service(backend);
    auto face = make_face_service(settings->get("face_access_key_id"),
                                  settings->get("face_access_key_secret"),
                                  settings->get("face_cascade"), opts.host);
    if (!face.error.empty()) return usage(face.error);
    if (face.service) front.add_service(*face.service);

    httplib::Server server;
    // A thread per connection: kept object-storage connections and requests
    // held by the "hang" fault must leave room for the rest.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Object storage answers request after request on one connection.
    server.set_keep_alive_max_count(100000);
    // Answers go out at once, as a real service's do: without it a small
    // answer body written after its headers on a kept connection waits for
    // the client's delayed acknowledgement (about 40 ms).
    server.set_tcp_nodelay(true);
    // Only object storage takes PUT, and takes it streaming.
    server.Put(".*",
               [&oss](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { oss.handlePut(req, res, &reader); });
    server.Put(".*", [&oss](const httplib::Request& req, httplib::Response& res) {
        oss.handlePut(req, res, nullptr);
    });
    const auto route = [&oss, &front](const httplib::Request& req, httplib::Response& res) {
        if (oss.serves(req))
            oss.handle(req, res);
        else
            front.dispatch(req, res);
    };
    server.Get(".*", route);
    server.Post(".*", route);
    server.Delete(".*", route);
    front.install(server, ".*"); // the remaining methods
    const int port = opts.port == 0 ? server.bind_to_any_port(opts.host)
                                    : (server.bind_to_port(opts.host, opts.port) ? opts.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "quevra-standin: cannot bind %s:%d\n", opts.host.c_str(), opts.port);
        return 1;
    }
    backend.set_public_port(port);
    if (face.service) face.service->set_public_port(port);
    std::printf("listening %s:%d\n", opts.host.c_str(), port);
    std::fflush(stdout);

    std::atomic<bool> listen_done{false};
    std::thread([&server, &front, &listen_done, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        front.stop();
        // stop() is a no-op until listening has begun.
        while (!server.is_running() && !listen_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        server.stop();
    }).detach();

    const bool ok = server.listen_after_bind();
    listen_done = true;
    std::fprintf(stderr, "quevra-standin: stopped\n");
    return ok ? 0 : 1;
}
