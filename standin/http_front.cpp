/*
 * Turns each request into one answer and one log entry: the target is split and decoded, the
 * services are asked who owns the path, a fault is drawn for that endpoint, and the answer is
 * written. A fault acts at two points: dispatch() decides whether and when the service runs, and
 * apply() decides what the client gets, so a new kind has to be considered in both. Held requests
 * and stop() share stopping_ under stopMu_.
 */
#include "standin/http_front.h"

#include "standin/json_text.h"

#include <charconv>
#include <memory>
#include <thread>

namespace quevra::standin {

namespace {

Answer html(int status, const std::string& title) {
    return Answer{status,
                  "<html><head><title>" + title + "</title></head><body><h1>" + title +
                      "</h1></body></html>",
                  "text/html",
                  {}};
}

// The first match wins when a field is repeated. The pointer leads into `fields` and is valid only
// as long as that list is.
const std::string* find_field(const Fields& fields, const std::string& name) {
    for (const auto& f : fields) {
        if (f.first == name) return &f.second;
    }
    return nullptr;
}

} // namespace

void HttpFront::install(httplib::Server& server, const std::string& pattern) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        dispatch(req, res);
    };
    server.Get(pattern, handler);
    server.Post(pattern, handler);
    server.Put(pattern, handler);
    server.Delete(pattern, handler);
    server.Patch(pattern, handler);
    server.Options(pattern, handler);
}

void HttpFront::dispatch(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.host = req.get_header_value("Host");

    Answer answer;
    Fault fault;
    const auto target = split_target(req.target);
    const auto path = target ? percent_decode(target->path) : std::nullopt;
    const auto fields = target ? parse_query(target->raw_query) : std::nullopt;
    // A target that does not parse or decode gets a 400 before a service is asked. No fault is
    // drawn, and the log entry keeps its path and fields empty.
    if (!path || !fields) {
        answer = html(400, "400 Bad Request");
        apply(answer, fault, res);
    } else {
        entry.path = *path;
        entry.fields = *fields;
        const IncomingRequest request{req, *path, *fields};
        Service* service = nullptr;
        std::optional<std::string> endpoint;
        // The first service to claim the path ends the search. `endpoint` is overwritten on each
        // turn, so it may be read only when `service` is set.
        for (Service* s : services_) {
            endpoint = s->endpoint_for(req.method, *path);
            if (endpoint) {
                service = s;
                break;
            }
        }
        // Tested before the result of the search, so a POST here is a control request even if a
        // service claims the path. It draws no fault.
        if (*path == kFaultControlPath && req.method == "POST") {
            answer = control(request);
        } else if (!service) {
            answer = html(404, "404 Not Found");
        } else {
            // take() uses up one hit of a counted fault, so it is called once and this copy serves
            // the steps below, apply() and the log.
            fault = faults_.take(*endpoint);
            if (fault.kind == FaultKind::Slow) std::this_thread::sleep_for(fault.delay);
            if (fault.kind == FaultKind::Hang) hang();
            // Faults that replace the answer leave the service untouched, as
            // a backend that failed before doing any work.
            const bool replaced =
                fault.kind == FaultKind::Status500 || fault.kind == FaultKind::Empty ||
                fault.kind == FaultKind::NotJson || fault.kind == FaultKind::Short ||
                fault.kind == FaultKind::Refuse || fault.kind == FaultKind::Hang;
            // Drop, Slow and Late still need the real answer. For the replacing kinds `answer`
            // keeps its defaults, which apply() does not read.
            if (!replaced) answer = service->handle(request);
            // Done, but the answer is held back: a client may die meanwhile.
            if (fault.kind == FaultKind::Late) std::this_thread::sleep_for(fault.delay);
        }
        apply(answer, fault, res);
    }
    // Read back after apply(), since a fault may have changed it: a service's 200 under Status500
    // is logged as 500.
    entry.status = res.status;
    if (fault.kind != FaultKind::None) entry.fault = fault_name(fault);
    log_.write(entry);
}

void HttpFront::hang() {
    std::unique_lock lock(stopMu_);
    // The predicate covers spurious wake-ups and a request that arrives after stop(), which
    // returns at once instead of waiting for a notification already sent.
    stopped_.wait(lock, [this] { return stopping_; });
}

void HttpFront::stop() {
    {
        std::lock_guard lock(stopMu_);
        // Set under the mutex hang() waits with; otherwise a thread that had just tested the flag
        // could miss the notification and sleep on.
        stopping_ = true;
    }
    stopped_.notify_all();
}

Answer HttpFront::control(const IncomingRequest& request) {
    const std::string* endpoint = find_field(request.fields, "endpoint");
    const std::string* kind = find_field(request.fields, "kind");
    const std::string* times = find_field(request.fields, "times");
    if (!endpoint || !kind) return Answer{400, refusal(-1, "endpoint and kind required"), {}, {}};
    // Stays 0 when `times` is absent, which set() takes as a fault without a limit.
    int count = 0;
    if (times &&
        (std::from_chars(times->data(), times->data() + times->size(), count).ec != std::errc()))
        return Answer{400, refusal(-1, "times must be a number"), {}, {}};
    if (auto set = faults_.set(*endpoint, *kind, count); !set)
        return Answer{400, refusal(-1, set.error()), {}, {}};
    return Answer{200, "{\"status\":0}", "application/json;charset=UTF-8", {}};
}

void HttpFront::apply(const Answer& normal, const Fault& fault, httplib::Response& res) {
    switch (fault.kind) {
    case FaultKind::Status500: {
        const Answer a = html(500, "500 Internal Server Error");
        res.status = a.status;
        res.set_content(a.body, a.content_type);
        return;
    }
    case FaultKind::Empty:
        res.status = 200;
        res.set_content("", "application/json;charset=UTF-8");
        return;
    case FaultKind::NotJson:
        res.status = 200;
        res.set_content("<html>service temporarily unavailable</html>", "text/html");
        return;
    case FaultKind::Short:
        // Valid JSON of exactly 10 bytes: still too short for the client.
        res.status = 200;
        res.set_content("{\"ok\":\"1\"}", "application/json;charset=UTF-8");
        return;
    case FaultKind::Refuse:
        res.status = 200;
        res.set_content(refusal(-9, "拒绝"), "application/json;charset=UTF-8");
        return;
    case FaultKind::Hang: {
        // Only a stopping stand-in gets here; nobody is meant to read it.
        const Answer a = html(503, "503 Service Unavailable");
        res.status = a.status;
        res.set_content(a.body, a.content_type);
        return;
    }
    case FaultKind::Drop: {
        // Declare the whole length, send the first half, then give up: the
        // client sees a cut-short answer.
        res.status = normal.status;
        for (const auto& h : normal.headers)
            res.set_header(h.first, h.second);
        // httplib calls the provider after this function has returned, so the lambda shares
        // ownership of a copy of the body.
        auto body = std::make_shared<std::string>(normal.body);
        // A body of 101 bytes is announced as 101, and 50 are sent.
        const size_t half = body->size() / 2;
        res.set_content_provider(body->size(), normal.content_type,
                                 [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < half)
                                         sink.write(body->data() + offset, half - offset);
                                     return false;
                                 });
        return;
    }
    // The delays of Slow and Late have already passed in dispatch(), so the answer goes out
    // unchanged.
    case FaultKind::None:
    case FaultKind::Slow:
    case FaultKind::Late:
        break;
    }
    res.status = normal.status;
    for (const auto& h : normal.headers)
        res.set_header(h.first, h.second);
    res.set_content(normal.body, normal.content_type);
}

} // namespace quevra::standin
