#include "utils/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace quevra {
namespace {

// 60-bit time stamp of a version-1 UUID text with underscores.
std::uint64_t uuid_time(const std::string& u) {
    const std::uint64_t low = std::stoull(u.substr(0, 8), nullptr, 16);
    const std::uint64_t mid = std::stoull(u.substr(9, 4), nullptr, 16);
    const std::uint64_t hi = std::stoull(u.substr(15, 3), nullptr, 16);
    return (hi << 48) | (mid << 32) | low;
}

TEST(Uuid, CanonicalVersionOneWithUnderscores) {
    const std::string u = get_uuid();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_TRUE(std::regex_match(u, std::regex("[0-9a-f]{8}_[0-9a-f]{4}_1[0-9a-f]{3}_[89ab][0-9a-f]{3}_[0-9a-f]{12}")))
        << u;
}

TEST(Uuid, TimeStampStrictlyIncreasesWithinAProcess) {
    std::string prev = get_uuid();
    for (int i = 0; i < 20000; ++i) {
        const std::string next = get_uuid();
        ASSERT_GT(uuid_time(next), uuid_time(prev)) << prev << " then " << next;
        prev = next;
    }
}

TEST(UniqueFileName, MillisecondsThenUuid) {
    const std::string a = get_unique_file_name();
    const std::string b = get_unique_file_name();
    EXPECT_EQ(a.size(), 50u);
    EXPECT_TRUE(std::regex_match(a, std::regex("[1-9][0-9]{12}_[0-9a-f]{8}(_[0-9a-f]{4}){3}_[0-9a-f]{12}"))) << a;
    EXPECT_NE(a, b);
}

TEST(UniqueFileName, NoTwoProcessesGetTheSameName) {
    constexpr int kProcs = 4, kEach = 5000;
    int fds[kProcs][2];
    for (int p = 0; p < kProcs; ++p) {
        ASSERT_EQ(pipe(fds[p]), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[p][0]);
            std::string out;
            for (int i = 0; i < kEach; ++i) out += get_unique_file_name() + "\n";
            size_t off = 0;
            while (off < out.size()) {
                const ssize_t n = write(fds[p][1], out.data() + off, out.size() - off);
                if (n <= 0) _exit(1);
                off += static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(fds[p][1]);
    }
    std::set<std::string> seen;
    size_t total = 0;
    for (int p = 0; p < kProcs; ++p) {
        std::string data;
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[p][0], buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
        close(fds[p][0]);
        size_t start = 0;
        for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
            seen.insert(data.substr(start, nl - start));
            ++total;
        }
    }
    for (int p = 0; p < kProcs; ++p) {
        int status = 0;
        wait(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(total, static_cast<size_t>(kProcs * kEach));
    EXPECT_EQ(seen.size(), total) << "duplicate names across processes";
}

} // namespace
} // namespace quevra
