#pragma once
// Every request the stand-in receives, one JSON object per line, so that tests
// can check what the client really sent (target form, Host, field order).

#include "base/expected.h"
#include "standin/request_target.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quevra::standin {

struct LoggedRequest {
    std::string method;
    std::string target; // as received
    std::string path;   // decoded
    Fields fields;      // decoded, in order
    std::string host;   // the Host header
    int status = 0;     // HTTP status of the answer
    std::string fault;  // the fault applied, empty for none
};

class RequestLog {
  public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Appends to `file`.
    Expected<void> open(const std::filesystem::path& file);

    // Writes one line and flushes; does nothing when no file is open.
    void write(const LoggedRequest& entry);

    // The JSON line for `entry`, without the newline.
    static std::string to_json_line(const LoggedRequest& entry, const std::string& time);

  private:
    std::mutex mu_;
    std::FILE* file_ = nullptr;
};

} // namespace quevra::standin
