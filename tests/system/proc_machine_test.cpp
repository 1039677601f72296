// The machine-wide /proc figures: parsers from pasted text, and invariants
// of the real /proc.
#include "system/proc_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_proc.h"

namespace clarn {
namespace {

TEST(ProcMachineTest, MemInfo) {
  const auto info = parse_meminfo(
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    6000000 kB\n"
      "Buffers:          200000 kB\nCached:          3000000 kB\nSwapCached:          0 kB\n"
      "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\nHugePages_Total:       0\n");
  // MemInfo gives its figures in kB, and each one comes back in bytes, multiplied by 1024.
  EXPECT_EQ(info.mem_total, 16000000ull * 1024);
  EXPECT_EQ(info.mem_available, 6000000ull * 1024);
  EXPECT_EQ(info.swap_total, 2000000ull * 1024);
  EXPECT_EQ(info.swap_free, 1500000ull * 1024);
  // When MemAvailable is present, it is the answer as it stands.
  EXPECT_EQ(info.available_or_estimate(), 6000000ull * 1024);

  // Without MemAvailable: free + buffers + page cache, never above the total.
  const auto old = parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n");
  EXPECT_FALSE(old.mem_available);
  // The estimate is MemFree 100 + Buffers 20 + Cached 300 = 420 kB, which stays under MemTotal
  // 1000.
  EXPECT_EQ(old.available_or_estimate(), 420u * 1024);
  // The cap applies to MemAvailable too: 20 kB against a total of 10 kB gives 10 kB.
  EXPECT_EQ(parse_meminfo("MemTotal: 10 kB\nMemAvailable: 20 kB\n").available_or_estimate(), 10u * 1024);

  // Lines that do not read leave their figure absent; nothing fails.
  const auto bad = parse_meminfo("MemTotal: lots kB\nSwapTotal: 5 MB\nMemFree:\n");
  // A unit other than kB or a missing number leaves that field empty, and the other lines still
  // parse.
  EXPECT_FALSE(bad.mem_total);
  EXPECT_FALSE(bad.swap_total);
  EXPECT_FALSE(bad.mem_free);
  // With every input absent, the estimate falls to zero rather than failing.
  EXPECT_EQ(bad.available_or_estimate(), 0u);
}

TEST(ProcMachineTest, ProcessorCounters) {
  const auto stat = parse_proc_stat(
      "cpu  100 10 50 800 40 5 5 0 30 3\ncpu0 50 5 25 400 20 2 3 0 15 1\ncpu1 50 5 25 400 20 3 2 0 15 2\n"
      "intr 1 2 3\nctxt 5\nbtime 1\n");
  ASSERT_TRUE(stat.all);
  // Total is user+nice+system+idle+iowait+irq+softirq+steal = 100+10+50+800+40+5+5+0 = 1010, which
  // leaves out guest 30 and guest_nice 3.
  EXPECT_EQ(stat.all->total, 1010u);  // guest time left out: it is inside user already
  // Idle time is idle plus iowait: 800 + 40.
  EXPECT_EQ(stat.all->idle, 840u);
  // The count comes from the per-processor cpuN lines, cpu0 and cpu1, not from the summary line.
  EXPECT_EQ(stat.cpu_count, 2u);

  // One unreadable counter drops the whole summary line.
  EXPECT_FALSE(parse_proc_stat("cpu 1 2 x 4\n").all);
  EXPECT_FALSE(parse_proc_stat("").all);
  EXPECT_EQ(parse_proc_stat("cpu 1 2 3 4\n").all->total, 10u);  // an old kernel's four counters

  struct Case {
    CpuTimes before, after;
    float percent;
  } cases[] = {
      {{1000, 800}, {2000, 1300}, 50.0f},
      {{1000, 800}, {2000, 1800}, 0.0f},
      {{1000, 800}, {2000, 800}, 100.0f},
      {{1000, 800}, {1000, 800}, 0.0f},  // no time passed
      {{2000, 800}, {1000, 900}, 0.0f},  // counters went back
      {{1000, 900}, {1100, 850}, 100.0f},
  };
  // Each pair reads as total and then idle ticks. In the first case, total goes up 1000 and idle
  // goes up 500, so 50%. A stalled or backward total gives 0. An idle count that falls while total
  // rises reads as fully busy.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(busy_percent(c.before, c.after), c.percent);
}

TEST(ProcMachineTest, LoadAndUptime) {
  EXPECT_EQ(parse_loadavg("0.52 1.10 2.00 3/512 12345\n"), (std::array<double, 3>{0.52, 1.10, 2.00}));
  // Fewer than three averages give nothing.
  EXPECT_FALSE(parse_loadavg("0.52 1.10\n"));
  EXPECT_FALSE(parse_loadavg("0.52 x 2\n"));
  EXPECT_EQ(parse_uptime("12345.67 98765.43\n"), 12345.67);
  EXPECT_FALSE(parse_uptime(""));
  // A negative uptime is refused.
  EXPECT_FALSE(parse_uptime("-3 1"));

  test::FakeProc proc;
  proc.write("loadavg", "1.5 0 0 1/1 1\n");
  proc.write("uptime", "100.25 1\n");
  // The readers take a /proc root, so the fake tree stands in for the real one.
  EXPECT_EQ(read_loadavg(proc.root()), (std::array<double, 3>{1.5, 0, 0}));
  EXPECT_EQ(read_uptime(proc.root()), 100.25);
  EXPECT_FALSE(read_loadavg(proc.root() / "missing"));
  // A root without meminfo leaves every figure empty and throws nothing.
  EXPECT_FALSE(read_meminfo(proc.root()).mem_total);
}

TEST(ProcMachineTest, RealProc) {
  const auto mem = read_meminfo("/proc");
  ASSERT_TRUE(mem.mem_total);
  EXPECT_GT(*mem.mem_total, 0u);
  EXPECT_LE(mem.available_or_estimate(), *mem.mem_total);
  EXPECT_LE(mem.swap_free.value_or(0), mem.swap_total.value_or(0));

  const auto stat = read_proc_stat("/proc");
  ASSERT_TRUE(stat.all);
  // /proc/stat lists one cpuN line for each online processor, so the count should match what
  // sysconf reports.
  EXPECT_EQ(stat.cpu_count, static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  const auto later = read_proc_stat("/proc");
  // The two reads come back to back, so little or no time may pass between them; the percentage
  // must still stay within 0 to 100.
  const float busy = busy_percent(*stat.all, *later.all);
  EXPECT_GE(busy, 0.0f);
  EXPECT_LE(busy, 100.0f);

  EXPECT_TRUE(read_loadavg("/proc"));
  ASSERT_TRUE(read_uptime("/proc"));
  EXPECT_GT(*read_uptime("/proc"), 0.0);
}

}  // namespace
}  // namespace clarn
