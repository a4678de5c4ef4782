#include "common/diagnostics.h"

#include "common/commonVar.h"

#include <cstdio>
#include <string>

namespace quevra {

void diag(std::string_view line) {
    if (!commonVar::DEBUG) return;
    // One write per line: the stream's own lock keeps lines from different
    // threads whole.
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

} // namespace quevra
