#include "support/child_output.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace quevra::test {

bool read_child_output(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<void(std::string_view)>& piece) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 500)));
        if (ready <= 0) continue; // EINTR or no data yet
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return true;
        piece(std::string_view(buf, static_cast<size_t>(n)));
    }
}

} // namespace quevra::test
