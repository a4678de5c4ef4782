#pragma once
// The front of the stand-in: every request passes through here. It reads the
// target itself (httplib routes origin-form paths only, and the uploader sends
// absolute-form), hands the request to the service that serves the path,
// applies a switched-on fault and writes the request log.

#include "standin/fault_switches.h"
#include "standin/request_log.h"
#include "standin/request_target.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quevra::standin {

struct IncomingRequest {
    const httplib::Request& http;
    std::string path; // percent-decoded, no query
    Fields fields;    // decoded query fields, in order
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json;charset=UTF-8";
    httplib::Headers headers;
};

// One peer played by the stand-in (the backend now; object storage later).
class Service {
  public:
    virtual ~Service() = default;
    // The fault-switch endpoint name of a request this service serves, or
    // nullopt when the path is not one of its own.
    virtual std::optional<std::string> endpoint_for(const std::string& method,
                                                    const std::string& path) const = 0;
    virtual Answer handle(const IncomingRequest& request) = 0;
};

inline constexpr const char* kFaultControlPath = "/__standin/fault";

class HttpFront {
  public:
    HttpFront(FaultSwitches& faults, RequestLog& log) : faults_(faults), log_(log) {}

    // Services are asked in the order they were added; not owned.
    void add_service(Service& service) { services_.push_back(&service); }

    // Routes every method and path matching `pattern` through dispatch().
    // Absolute-form targets ("http://host/path") arrive as the path itself.
    void install(httplib::Server& server, const std::string& pattern = ".*");

    void dispatch(const httplib::Request& req, httplib::Response& res);

    // The stand-in is stopping: requests held by "hang" are let go, so the
    // server's threads can end.
    void stop();

  private:
    Answer control(const IncomingRequest& request);
    void apply(const Answer& answer, const Fault& fault, httplib::Response& res);

    // Holds a request until stop().
    void hang();

    FaultSwitches& faults_;
    RequestLog& log_;
    std::mutex stopMu_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<Service*> services_;
};

} // namespace quevra::standin
