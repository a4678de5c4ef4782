#pragma once
// Runs the quevra-standin executable for a test: writes a settings file of the
// test's own into a temporary folder, starts the program on 127.0.0.1 port 0,
// reads the port from its "listening" line and stops it by process id.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quevra::test {

// The shared values the test's settings file holds; tests sign with these.
struct StandinSecrets {
    std::string auth_login = "qzmxnbcvlakjh";
    std::string sms_sign_prefix = "tqs";
    std::string sts_iv = "8301746295031846";
    // Face detection: 24 and 30 letters and digits, the service's key forms.
    std::string face_access_key_id = "LTAI5tQvStandinFaceKey01";
    std::string face_access_key_secret = "QvStandinFaceSecret00000000001";
};

struct StandinOptions {
    std::vector<std::string> faults;           // "endpoint=kind"
    std::vector<std::string> extra_args;       // e.g. {"--sts-lifetime", "60"}
    std::optional<std::filesystem::path> data; // default: the shipped demo data
};

class StandinProcess {
  public:
    StandinProcess() = default;
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // Starts the program; returns an error text on failure.
    std::optional<std::string> start(const StandinOptions& options = {});

    // SIGTERM, then waits. Returns the exit status (-1 when it did not exit
    // normally or was not running).
    int stop();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const StandinSecrets& secrets() const { return secrets_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path record_file() const { return folder_ / "requests.jsonl"; }

    // Everything the program wrote on standard error so far.
    std::string console() const;

    // The last value printed as "<prefix><value>" on the console, e.g. the
    // captcha text after "captcha <uuid>: ".
    std::optional<std::string> last_console_value(const std::string& prefix) const;

  private:
    StandinSecrets secrets_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// One HTTP exchange over a fresh connection with the bytes given, read to the
// end of the connection. nullopt when the connection fails.
std::optional<std::string> raw_exchange(int port, const std::string& request);

} // namespace quevra::test
