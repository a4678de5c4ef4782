#pragma once
// The run report a run wrote with --report, read back by whole-run tests.

#include "base/expected.h"

#include <filesystem>
#include <map>
#include <string>

namespace quevra::test {

struct FileOutcome {
    std::string outcome; // "uploaded", "already_known", "failed", ...
    std::string reason;  // empty unless the report gives one
};

// Each file's outcome by its file name; an error quoting the file when it is
// not a report.
Expected<std::map<std::string, FileOutcome>> report_outcomes(const std::filesystem::path& report);

} // namespace quevra::test
