#pragma once
// Runs a stand-in program for a test or a benchmark on 127.0.0.1 port 0, reads
// the port from its "listening" line and stops it by process id: either
// quevra-standin (all three peers, with a settings file of the test's own in
// a temporary folder) or quevra-oss-standin (object storage alone).

#include "support/child_process.h"
#include "support/temp_folder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

struct OssStandinOptions {
    std::filesystem::path data;          // where stored objects lie
    std::vector<std::string> creds;      // "ID:SECRET:TOKEN[:EXPIRES]" each
    std::vector<std::string> extra_args; // e.g. {"--endpoint", "oss-cn-beijing.aliyuncs.com"}
};

// One request as object storage recorded it.
struct StandinRecord {
    std::string method, op, key;
    int part = 0;
    std::uint64_t bytes = 0;
    int status = 0;
    std::int64_t startUs = 0, endUs = 0;
    int clientPort = 0;
};

class StandinProcess {
  public:
    StandinProcess() = default;
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // Starts quevra-standin; returns an error text on failure.
    std::optional<std::string> start(const StandinOptions& options = {});
    // Starts quevra-oss-standin instead; returns an error text on failure.
    std::optional<std::string> start_oss(const OssStandinOptions& options);

    // SIGTERM, then waits. Returns the exit status (-1 when it did not exit
    // normally or was not running).
    int stop();

    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    long pid() const { return pid_; }
    const StandinSecrets& secrets() const { return secrets_; }
    const std::filesystem::path& folder() const;
    std::filesystem::path record_file() const { return folder() / "requests.jsonl"; }

    // Everything the program wrote on standard error so far.
    std::string console() const;

    // The last value printed as "<prefix><value>" on the console, e.g. the
    // captcha text after "captcha <uuid>: ".
    std::optional<std::string> last_console_value(const std::string& prefix) const;

    // Object storage's control routes (either program); each throws
    // std::runtime_error when the stand-in refuses or does not answer.
    void faults(const std::string& query) const; // e.g. "fail_part=2&status=503"
    void resetRecord() const;
    // The backend's fault switch of one endpoint; `times` above 0: only that
    // many requests (the full stand-in only).
    void backend_fault(const std::string& endpoint, const std::string& kind, int times = 0) const;
    std::vector<StandinRecord> record() const; // in order of their start
    // Keys of the multipart uploads begun and neither completed nor aborted,
    // one entry per upload.
    std::vector<std::string> unfinished_uploads() const;

  private:
    std::optional<std::string> make_folder();
    std::optional<std::string> launch(std::vector<std::string> args);

    StandinSecrets secrets_;
    std::unique_ptr<TempFolder> folder_;
    // The stand-in as a child of ours (Linux); under Wine it is no child of
    // the test's, known only by its Linux process id.
    std::unique_ptr<ChildProcess> child_;
    long pid_ = -1;
    int port_ = 0;
};

// One HTTP exchange over a fresh connection with the bytes given, read to the
// end of the connection. nullopt when the connection fails.
std::optional<std::string> raw_exchange(int port, const std::string& request);

} // namespace quevra::test
