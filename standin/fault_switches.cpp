#include "standin/fault_switches.h"

#include <array>
#include <charconv>

namespace quevra::standin {

namespace {
constexpr std::array<std::string_view, 8> kEndpoints = {"captcha", "picture",  "code", "activity",
                                                        "point",   "checkmd5", "sts",  "callback"};
} // namespace

bool is_fault_endpoint(std::string_view endpoint) {
    for (auto e : kEndpoints) {
        if (e == endpoint) return true;
    }
    return false;
}

std::optional<Fault> parse_fault_kind(std::string_view kind) {
    if (kind == "none") return Fault{};
    if (kind == "status500") return Fault{FaultKind::Status500, {}};
    if (kind == "empty") return Fault{FaultKind::Empty, {}};
    if (kind == "notjson") return Fault{FaultKind::NotJson, {}};
    if (kind == "drop") return Fault{FaultKind::Drop, {}};
    if (kind == "short") return Fault{FaultKind::Short, {}};
    constexpr std::string_view slow = "slow:";
    if (kind.substr(0, slow.size()) == slow) {
        const auto digits = kind.substr(slow.size());
        long ms = 0;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || ms < 0) {
            return std::nullopt;
        }
        return Fault{FaultKind::Slow, std::chrono::milliseconds(ms)};
    }
    return std::nullopt;
}

std::string fault_name(const Fault& fault) {
    switch (fault.kind) {
    case FaultKind::None:
        return "none";
    case FaultKind::Status500:
        return "status500";
    case FaultKind::Empty:
        return "empty";
    case FaultKind::NotJson:
        return "notjson";
    case FaultKind::Slow:
        return "slow:" + std::to_string(fault.delay.count());
    case FaultKind::Drop:
        return "drop";
    case FaultKind::Short:
        return "short";
    }
    return "none";
}

std::optional<std::string> FaultSwitches::set_from_arg(std::string_view arg) {
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos) return "fault must be ENDPOINT=KIND: " + std::string(arg);
    return set(arg.substr(0, eq), arg.substr(eq + 1));
}

std::optional<std::string> FaultSwitches::set(std::string_view endpoint, std::string_view kind) {
    if (!is_fault_endpoint(endpoint)) return "unknown fault endpoint: " + std::string(endpoint);
    const auto fault = parse_fault_kind(kind);
    if (!fault) return "unknown fault kind: " + std::string(kind);
    std::lock_guard lock(mu_);
    faults_[std::string(endpoint)] = *fault;
    return std::nullopt;
}

Fault FaultSwitches::get(const std::string& endpoint) const {
    std::lock_guard lock(mu_);
    const auto it = faults_.find(endpoint);
    return it == faults_.end() ? Fault{} : it->second;
}

} // namespace quevra::standin
