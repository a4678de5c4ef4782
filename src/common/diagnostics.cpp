#include "common/diagnostics.h"

#include "common/commonVar.h"

#include <cstdio>
#include <mutex>

namespace quevra {

void diag(std::string_view line) {
    if (!commonVar::DEBUG) return;
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace quevra
