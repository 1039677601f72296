// The process-list reader on its own, against a fake /proc tree whose
// counters move between reads: what each read charges to each process when
// processes end, start, or hand their id to a newcomer.
#include "health/process_list.h"

#include <gtest/gtest.h>

#include "fake_proc.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::FakePid;
using test::FakeProc;

// The machine's counters: two processors, `user` busy ticks and `idle` idle
// ticks of both together.
void write_machine(FakeProc& proc, uint64_t user, uint64_t idle) {
  proc.write("stat", "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) +
                         " 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n");
}

float use_of(const ProcessListReader::CpuUse& use, uint32_t pid) {
  const auto it = use.by_pid.find(pid);
  return it == use.by_pid.end() ? -1.0f : it->second;
}

TEST(ProcessListReaderTest, EachReadChargesTheTimeSinceThePreviousOne) {
  FakeProc proc;
  write_machine(proc, 1000, 9000);
  FakePid steady{.pid = 10, .comm = "steady", .utime = 500, .start_ticks = 100};
  FakePid reused{.pid = 20, .comm = "old", .utime = 4000, .start_ticks = 200};
  FakePid leaving{.pid = 30, .comm = "leaving", .utime = 50, .start_ticks = 300};
  for (const auto& p : {steady, reused, leaving}) proc.write_pid(p);

  ProcessListReader reader(proc.root());
  const auto first = reader.read_cpu();
  EXPECT_EQ(first.machine, 0.0f);  // only the starting point
  EXPECT_EQ(first.by_pid.size(), 3u);
  for (const auto& [pid, use] : first.by_pid) EXPECT_EQ(use, 0.0f) << pid;
  EXPECT_EQ(reader.cpu_count(), 2u);

  // 200 ticks pass on the two processors together (100 of wall time), 60
  // of them busy.
  write_machine(proc, 1060, 9140);
  steady.utime += 40;
  proc.write_pid(steady);
  // Id 20 now belongs to a newcomer that has run for 25 ticks: it is
  // charged those, not the difference with the old process's 4000.
  proc.write_pid({.pid = 20, .comm = "new", .utime = 25, .start_ticks = 950});
  proc.remove_pid(leaving.pid);
  proc.write_pid({.pid = 40, .comm = "born", .utime = 5, .stime = 5, .start_ticks = 990});

  const auto second = reader.read_cpu();
  EXPECT_FLOAT_EQ(second.machine, 30.0f);
  EXPECT_FLOAT_EQ(use_of(second, 10), 40.0f);
  EXPECT_FLOAT_EQ(use_of(second, 20), 25.0f);
  EXPECT_FLOAT_EQ(use_of(second, 40), 10.0f);
  EXPECT_EQ(use_of(second, 30), -1.0f);  // ended: not listed
  EXPECT_EQ(second.by_pid.size(), 3u);

  // The full read measures from the second one, and its counters stand
  // for the same processes: the newcomer's 25 ticks are not charged again.
  write_machine(proc, 1260, 9140);  // the machine fully busy
  steady.utime += 100;
  proc.write_pid(steady);
  const auto third = reader.read_full();
  EXPECT_FLOAT_EQ(third.machine, 100.0f);
  ASSERT_EQ(third.entries.size(), 3u);
  EXPECT_EQ(third.entries[0].pid, 10u);
  EXPECT_FLOAT_EQ(third.entries[0].cpu, 100.0f);
  EXPECT_EQ(third.entries[1].name, "new");
  EXPECT_EQ(third.entries[1].cpu, 0.0f);
  EXPECT_EQ(third.entries[2].pid, 40u);
  EXPECT_EQ(third.entries[2].cpu, 0.0f);
}

TEST(ProcessListReaderTest, CountersThatRunBackwardsChargeNothing) {
  // A machine whose counters did not move (or went back, as after a
  // suspend on some hypervisors) gives 0, never a division by zero or a
  // wrapped figure.
  FakeProc proc;
  write_machine(proc, 1000, 9000);
  FakePid p{.pid = 10, .comm = "p", .utime = 500, .start_ticks = 100};
  proc.write_pid(p);
  ProcessListReader reader(proc.root());
  reader.read_cpu();
  p.utime = 600;
  proc.write_pid(p);
  const auto same_time = reader.read_cpu();
  EXPECT_EQ(same_time.machine, 0.0f);
  EXPECT_EQ(use_of(same_time, 10), 0.0f);

  write_machine(proc, 1100, 9100);
  p.utime = 550;  // below the last read
  proc.write_pid(p);
  const auto backwards = reader.read_full();
  ASSERT_EQ(backwards.entries.size(), 1u);
  EXPECT_EQ(backwards.entries[0].cpu, 0.0f);
  EXPECT_FLOAT_EQ(backwards.machine, 50.0f);
}

}  // namespace
}  // namespace clarn
