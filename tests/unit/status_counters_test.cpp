// Reading the OS counters behind the status bar, and the texts shown.
#include "base/text.h"
#include "core/compositeEntry.h"
#include "monitors/statusMonitors.h"
#include "platform/systemCounters.h"
#include "utils/digits.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

#ifndef _WIN32 // the /proc files' formats; Windows reads its counters from API structs
TEST(SystemCounters, NetDevSumsEveryInterface) {
    // The two heading lines must add nothing. After an interface's colon the first number is the
    // bytes received and the ninth the bytes sent; the loopback counts too, hence the 1000 in both
    // sums.
    const std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls carrier compressed\n"
        "    lo: 1000      10    0    0    0     0          0         0     1000      10    0    0 "
        "   0     0       0          0\n"
        "  eth0: 123456789 1 0 0 0 0 0 0 987654321 2 0 0 0 0 0 0\n";
    const auto t = platform::parse_net_dev(text);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->received, 1000u + 123456789u);
    EXPECT_EQ(t->sent, 1000u + 987654321u);
    // Headings alone, or a line that ends before its ninth number, give no result at all rather
    // than totals of zero.
    EXPECT_FALSE(platform::parse_net_dev("Inter-|\n face |\n"));
    EXPECT_FALSE(platform::parse_net_dev("  eth0: 1 2 3\n"));
}

TEST(SystemCounters, ProcStatCountsIoWaitAsIdle) {
    // The total is the sum of the first line's fields, 100 + 100 + 700 + 100 = 1000. The cpu0 line
    // must stay out of it, or its 10 would be counted as well.
    const auto a = platform::parse_proc_stat("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
    const auto b = platform::parse_proc_stat("cpu  150 0 150 750 150 0 0 0 0 0\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->total, 1000u);
    EXPECT_EQ(a->idle, 800u); // idle and iowait
    // The second sample has a total of 1200 and 750 + 150 = 900 idle. So 200 went by, 100 of it
    // idle, which leaves a load of 50%.
    EXPECT_DOUBLE_EQ(platform::cpu_load_percent(*a, *b), 50.0);
    EXPECT_FALSE(platform::parse_proc_stat("intr 1 2 3\n"));
}
#endif

TEST(SystemCounters, CpuLoadIsTheShareNotIdle) {
    const platform::CpuTimes a{800, 1000}, b{850, 1200};
    // The total grows by 200 and the idle part by 50, so 150 of 200 were busy.
    EXPECT_DOUBLE_EQ(platform::cpu_load_percent(a, b), 75.0);
    // Equal samples have a total difference of zero, which must give 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(platform::cpu_load_percent(a, a), 0.0);
    // The system's own counters read on this machine.
    const auto before = platform::read_cpu_times();
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(before);
    EXPECT_GT(before->total, 0u);
    EXPECT_LE(before->idle, before->total);
    EXPECT_TRUE(platform::read_network_totals());
}

TEST(StatusTexts, ThroughputAndCpu) {
    EXPECT_EQ(monitors::throughput_text({0, 0}), "上传: 0.00 kB/s / 下载: 0.00 kB/s");
    // Rates are given in kB/s, and each direction picks its unit for itself. The choice has to
    // allow for rounding: 999.996 would print as 1000.00 kB/s at two decimals, so it moves on to
    // 1.00 MB/s, while 999.99 stays.
    const struct {
        std::pair<double, double> rate;
        const char* text;
    } rates[] = {
        {{999.99, 0.004}, "上传: 999.99 kB/s / 下载: 0.00 kB/s"},
        {{999.996, 1234.567}, "上传: 1.00 MB/s / 下载: 1.23 MB/s"},
        {{27557.88, 12.5}, "上传: 27.56 MB/s / 下载: 12.50 kB/s"},
        {{monitors::kMostThroughput, 0}, "上传: 999.99 MB/s / 下载: 0.00 kB/s"},
    };
    for (const auto& r : rates)
        EXPECT_EQ(monitors::throughput_text(r.rate), r.text);
    EXPECT_EQ(monitors::widest_throughput_text(), "上传: 999.99 MB/s / 下载: 999.99 MB/s");
    EXPECT_EQ(monitors::cpu_text(0), "CPU：0.0%");
    EXPECT_EQ(monitors::cpu_text(12.46), "CPU：12.5%");
    EXPECT_EQ(monitors::cpu_text(100), "CPU：100.0%");
}

// A title holding the separator once made its own digits the activity's id.
TEST(CompositeEntries, NameBeforeTheLastSeparatorIdFromItsDigits) {
    // The last separator splits the entry, so "x-----||999-----||7" keeps 999 in its name and has
    // the id 7. The id stops at the first character that is no digit (202.50 gives 202), and an
    // entry without a separator is all name.
    const struct {
        const char* entry;
        const char* name;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"2024 城市马拉松-----||101", "2024 城市马拉松", 101},
        {"湖畔音乐节-----||202.50", "湖畔音乐节", 202},
        {"a-----||b-----||7", "a-----||b", 7},
        {"x-----||999-----||7", "x-----||999", 7},
        {"a-----||", "a", std::nullopt},
        {"请选择活动!", "请选择活动!", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(entry_name(c.entry), c.name);
        EXPECT_EQ(entry_id(c.entry), c.id);
    }
    EXPECT_EQ(compose_entry("起点", "1"), "起点-----||1");
}

TEST(Digits, UnicodeDecimalDigitsOnly) {
    // Digits of other scripts count by their value, so the Arabic "٣" is 3. Signs, points and
    // inner spaces make the whole text invalid, and twenty nines are refused because they exceed
    // the largest 64-bit value, about 9.2e18.
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {{"12", 12},
                 {"１２", 12},
                 {"٣", 3},
                 {"0", 0},
                 {"", std::nullopt},
                 {"-1", std::nullopt},
                 {"+1", std::nullopt},
                 {"1.5", std::nullopt},
                 {"1 2", std::nullopt},
                 {"a", std::nullopt},
                 {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimal_value(c.text), c.value);
    }
    EXPECT_TRUE(valid_phone("13800138000"));
    EXPECT_TRUE(valid_phone("１３８００１３８０００"));
    EXPECT_FALSE(valid_phone("1380013800"));
    // Eleven characters, as many as a valid number has, but the plus sign is not a digit.
    EXPECT_FALSE(valid_phone("+1380013800"));
    EXPECT_EQ(trim(" \t3 \n"), "3");
}

} // namespace
} // namespace quevra
