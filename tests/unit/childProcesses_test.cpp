// The launcher's children: reaped as they end by one thread that ends with
// the owner, and never waited for when they outlive it.
#include "platform/process.h"
#include "unit_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace quevra {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32 // zombies, and the /proc entries that show them, are Linux's
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A zombie keeps its /proc entry until its parent reaps it.
bool has_proc_entry(long pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}
#endif

template <class Done> bool wait_for(Done done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

#ifndef _WIN32
TEST(ChildProcesses, ManyChildrenEndReapedAndLeaveNoThreadBehind) {
    const std::size_t threads_before = thread_count();
    std::vector<long> pids;
    {
        platform::ChildProcesses children;
        for (int i = 0; i < 40; ++i) {
            auto pid = children.spawn("/bin/true", {}, "ignored input");
            ASSERT_TRUE(pid) << pid.error();
            pids.push_back(*pid);
        }
        EXPECT_LE(thread_count(), threads_before + 1) << "one reaper, not a thread per child";
        ASSERT_TRUE(wait_for([&] { return children.unreaped() == 0; }));
        for (long pid : pids)
            EXPECT_FALSE(has_proc_entry(pid)) << "pid " << pid << " left as a zombie";
    }
    EXPECT_EQ(thread_count(), threads_before) << "the reaper is joined with its owner";
}

#endif

TEST(ChildProcesses, OwnerEndsWithoutWaitingForARunningChild) {
    long pid = 0;
    {
        platform::ChildProcesses children;
        EXPECT_FALSE(children.spawn("/nonexistent/quevra-worker", {}, ""));
        EXPECT_EQ(children.unreaped(), 0u) << "a start that failed is nothing to reap";
        auto started = children.spawn(platform::self_executable(),
                                      {test::kUnitHelperFlag, test::kSleeper}, "");
        ASSERT_TRUE(started) << started.error();
        pid = *started;
    }
    EXPECT_TRUE(platform::process_alive(pid)) << "the child outlives its owner";
    platform::terminate_process(pid, true);
    EXPECT_TRUE(wait_for([&] { return !platform::process_alive(pid); }));
}

} // namespace
} // namespace quevra
