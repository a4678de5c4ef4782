/*
 * Keeps at most one fault per endpoint, set from text and picked up by the code that answers
 * requests. set checks the names and stores the fault with an optional count, take returns it and
 * uses up one count, and get only looks. The fault and its remaining count live in two maps that
 * must change together, which is why both are touched under the same lock.
 */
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

// "slow:250" gives Slow with 250 ms, while "slow:", "slow:2x" and "slow:-1" give nullopt, as does
// an unknown word.
std::optional<Fault> parse_fault_kind(std::string_view kind) {
    if (kind == "none") return Fault{};
    if (kind == "status500") return Fault{FaultKind::Status500, {}};
    if (kind == "empty") return Fault{FaultKind::Empty, {}};
    if (kind == "notjson") return Fault{FaultKind::NotJson, {}};
    if (kind == "drop") return Fault{FaultKind::Drop, {}};
    if (kind == "short") return Fault{FaultKind::Short, {}};
    if (kind == "refuse") return Fault{FaultKind::Refuse, {}};
    if (kind == "hang") return Fault{FaultKind::Hang, {}};
    for (auto [prefix, k] : {std::pair{std::string_view("slow:"), FaultKind::Slow},
                             std::pair{std::string_view("late:"), FaultKind::Late}}) {
        // substr stops at the end of the text, so a kind shorter than the prefix simply fails to
        // match.
        if (kind.substr(0, prefix.size()) != prefix) continue;
        const auto digits = kind.substr(prefix.size());
        long ms = 0;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        // from_chars stops quietly at the first character it cannot use, so the end pointer has to
        // be checked to refuse "2x". It does accept a minus sign, hence the test for negatives,
        // and reports overflow through ec.
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || ms < 0) {
            return std::nullopt;
        }
        return Fault{k, std::chrono::milliseconds(ms)};
    }
    return std::nullopt;
}

// Writes the form parse_fault_kind reads, delay included, so the two must be changed together.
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
    case FaultKind::Refuse:
        return "refuse";
    case FaultKind::Late:
        return "late:" + std::to_string(fault.delay.count());
    case FaultKind::Hang:
        return "hang";
    }
    return "none";
}

Expected<void> FaultSwitches::set_from_arg(std::string_view arg) {
    // Splits at the first '=', so "code=slow:250" sets endpoint "code" to "slow:250".
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos)
        return make_error("fault must be ENDPOINT=KIND: " + std::string(arg));
    return set(arg.substr(0, eq), arg.substr(eq + 1));
}

Expected<void> FaultSwitches::set(std::string_view endpoint, std::string_view kind, int times) {
    if (!is_fault_endpoint(endpoint))
        return make_error("unknown fault endpoint: " + std::string(endpoint));
    const auto fault = parse_fault_kind(kind);
    if (!fault) return make_error("unknown fault kind: " + std::string(kind));
    if (times < 0) return make_error("times must not be negative");
    // All checks are done by now, so a refused call leaves the earlier fault and count unchanged.
    std::lock_guard lock(mu_);
    faults_[std::string(endpoint)] = *fault;
    // Zero means no limit. The old count must then be erased, or the new fault would end when the
    // previous one was due to.
    if (times > 0)
        left_[std::string(endpoint)] = times;
    else
        left_.erase(std::string(endpoint));
    return {};
}

Fault FaultSwitches::take(const std::string& endpoint) {
    std::lock_guard lock(mu_);
    const auto it = faults_.find(endpoint);
    if (it == faults_.end()) return Fault{};
    // Copied first, because the erase below destroys the stored entry.
    const Fault fault = it->second;
    // With a count of 2, the first call leaves 1, the second reaches 0 and removes both entries,
    // and the third finds no fault. Without a count the fault stays until it is replaced.
    if (auto left = left_.find(endpoint); left != left_.end() && --left->second == 0) {
        left_.erase(left);
        faults_.erase(it);
    }
    return fault;
}

Fault FaultSwitches::get(const std::string& endpoint) const {
    std::lock_guard lock(mu_);
    const auto it = faults_.find(endpoint);
    return it == faults_.end() ? Fault{} : it->second;
}

} // namespace quevra::standin
