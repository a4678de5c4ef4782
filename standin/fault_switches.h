#pragma once
// Faults that tests switch on per endpoint, from the command line or at run
// time through the control endpoint, to see how the client copes with a
// misbehaving backend.

#include "base/expected.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quevra::standin {

enum class FaultKind {
    None,
    Status500, // HTTP 500 with a small HTML page
    Empty,     // 200 with an empty body
    NotJson,   // 200 with a body that is no JSON, longer than 10 bytes
    Slow,      // the normal answer after a delay
    Drop,      // headers promise the full body, the connection closes halfway
    Short,     // 200 with a body of exactly 10 bytes
    Refuse,    // 200 with a refusal (status -9), without doing the work
    Late,      // the work is done, its answer comes after a delay
    Hang,      // no work and no answer for as long as the stand-in runs
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::chrono::milliseconds delay{0}; // for Slow and Late
};

// The endpoints a fault can be set on.
bool is_fault_endpoint(std::string_view endpoint);

// Parses "status500", "empty", "notjson", "slow:<ms>", "late:<ms>", "drop",
// "short", "refuse", "hang" or "none".
std::optional<Fault> parse_fault_kind(std::string_view kind);

// The text form that parse_fault_kind reads.
std::string fault_name(const Fault& fault);

class FaultSwitches {
  public:
    // Parses "endpoint=kind" and sets it.
    Expected<void> set_from_arg(std::string_view arg);

    // Refuses an unknown endpoint or kind. With `times` above 0 the fault
    // hits only that many requests, then ends.
    Expected<void> set(std::string_view endpoint, std::string_view kind, int times = 0);

    Fault get(const std::string& endpoint) const;
    // The fault for one request to `endpoint`, counting it against `times`.
    Fault take(const std::string& endpoint);

  private:
    mutable std::mutex mu_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, int> left_; // requests a counted fault still hits
};

} // namespace quevra::standin
