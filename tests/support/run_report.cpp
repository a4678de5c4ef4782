/*
 * Reads a whole JSON run report into memory and turns it into a map from bare file name to outcome
 * and reason.
 */
#include "support/run_report.h"

#include "utils/json.h"

#include <fstream>
#include <sstream>

namespace quevra::test {

namespace fs = std::filesystem;

Expected<std::map<std::string, FileOutcome>> report_outcomes(const fs::path& report) {
    std::ifstream in(report, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto json = parse_json(text.str());
    if (!json) return make_error(report.string() + " is not a run report: " + text.str());
    // A report without "files" gives an empty map, not an error. Files of one name in different
    // folders share an entry, and the last one listed wins.
    std::map<std::string, FileOutcome> out;
    if (const JsonValue* files = json->find("files"))
        for (const JsonValue& f : files->items())
            out[fs::path(f.string_member("file").value_or("")).filename().string()] = {
                f.string_member("outcome").value_or(""), f.string_member("reason").value_or("")};
    return out;
}

} // namespace quevra::test
