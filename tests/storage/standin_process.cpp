#include "standin_process.h"

#include "utils/json.h"

#include <algorithm>

namespace quevra::testing {

std::vector<StandinRecord> StandinProcess::record() {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/-/record");
    if (!r || r->status != 200) throw std::runtime_error("no record from the stand-in");
    auto j = parse_json(r->body);
    if (!j) throw std::runtime_error("record is not JSON");
    std::vector<StandinRecord> out;
    for (const auto& e : j->find("requests")->items()) {
        StandinRecord s;
        s.method = e.string_member("method").value_or("");
        s.op = e.string_member("op").value_or("");
        s.key = e.string_member("key").value_or("");
        s.part = static_cast<int>(e.find("part")->as_int64().value_or(0));
        s.bytes = static_cast<std::uint64_t>(e.find("bytes")->as_int64().value_or(0));
        s.status = static_cast<int>(e.find("status")->as_int64().value_or(0));
        s.startUs = e.find("start_us")->as_int64().value_or(0);
        s.endUs = e.find("end_us")->as_int64().value_or(0);
        if (const auto* port = e.find("client_port"))
            s.clientPort = static_cast<int>(port->as_int64().value_or(0));
        out.push_back(s);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.startUs < b.startUs; });
    return out;
}

} // namespace quevra::testing
