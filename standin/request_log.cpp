/*
 * Appends one JSON object per logged request to a file. write stamps the entry with local time,
 * has to_json_line turn it into text, and puts it out under the mutex that also guards open. Until
 * an open succeeds, entries are dropped without an error.
 */
#include "standin/request_log.h"

#include "platform/platform.h"
#include "standin/json_text.h"

#include <chrono>
#include <ctime>

namespace quevra::standin {

RequestLog::~RequestLog() {
    if (file_) std::fclose(file_);
}

Expected<void> RequestLog::open(const std::filesystem::path& file) {
    std::lock_guard lock(mu_);
    if (file_) std::fclose(file_);
    // Append mode keeps the lines already in the file. On failure file_ is left null, so later
    // calls to write do nothing.
    file_ = std::fopen(file.c_str(), "ab");
    if (!file_) return make_error("cannot open request log " + file.string());
    return {};
}

std::string RequestLog::to_json_line(const LoggedRequest& e, const std::string& time) {
    std::string line = "{\"time\":" + json_string(time) + ",\"method\":" + json_string(e.method) +
                       ",\"target\":" + json_string(e.target) + ",\"path\":" + json_string(e.path) +
                       ",\"fields\":[";
    // Fields go out as an array of [name,value] pairs, since an object would not reliably keep
    // their order or repeated names.
    for (size_t i = 0; i < e.fields.size(); ++i) {
        if (i > 0) line += ',';
        line += '[' + json_string(e.fields[i].first) + ',' + json_string(e.fields[i].second) + ']';
    }
    line += "],\"host\":" + json_string(e.host) + ",\"status\":" + std::to_string(e.status);
    if (!e.fault.empty()) line += ",\"fault\":" + json_string(e.fault);
    line += '}';
    return line;
}

void RequestLog::write(const LoggedRequest& entry) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm tm = platform::local_time(t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    // The newline is joined on before the lock is taken, so a single fwrite puts out the whole
    // line and lines from two threads cannot mix.
    const std::string line = to_json_line(entry, buf) + "\n";
    std::lock_guard lock(mu_);
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

} // namespace quevra::standin
