// Stopping a listening process: real listeners that honour or ignore
// SIGTERM, processes that ended or whose start time no longer matches, and
// whether the port is free afterwards. The stops run through the probe as
// the listeners' owner: as the unprivileged user when the tests run as root
// (root's own processes are the system's and never stopped), else as this
// user.
#include "ports/stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "base/small_file.h"
#include "listener_fixture.h"
#include "ports/process_handle.h"
#include "system/proc_pid.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::Listener;
using test::ListenerKit;
using test::ListenerOptions;
using namespace std::chrono_literals;

// The facts of one process as a listing reads them.
ProcessFacts facts_of(std::uint32_t pid) {
  const auto table = read_process_table({pid}, static_cast<std::uint32_t>(::getpid()));
  const auto* p = table.find(pid);
  return p ? *p : ProcessFacts{};
}

// Whether a child of this test still runs (a zombie has ended).
bool child_running(std::uint32_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

// The stop probe's answer, run as `user` (this user when none).
json probe_stop(const ListenerKit& kit, std::optional<std::pair<uint32_t, uint32_t>> user,
                std::vector<std::string> args) {
  std::vector<std::string> argv = user ? test::as_user_prefix(*user) : std::vector<std::string>{};
  argv.insert(argv.end(), {kit.probe().string(), "stop"});
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = test::run_process(argv);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.exit_code == 0 ? json::parse(run.out) : json::object();
}

// The cases below need a pid that a newcomer takes over at a moment the
// test chooses. They run again in a child of their own inside a private pid
// namespace with its own /proc: there nothing else takes pids, and the
// kernel gives the next process the number after ns_last_pid.
void rerun_in_private_pid_namespace() {
  const auto r = test::rerun_test_in_child({"unshare", "--pid", "--fork", "--mount-proc", "--"});
  if (test::child_test_skipped(r)) GTEST_SKIP() << r.out;
  if (r.exit_code != 0 && r.out.empty()) GTEST_SKIP() << "cannot make a private pid namespace here: " << r.err;
  EXPECT_TRUE(test::child_test_passed(r)) << r.out << r.err;
}

// Makes the next process started in this namespace get `pid`.
void give_next_pid(std::uint32_t pid) {
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  last << pid - 1;
  last.close();
  ASSERT_FALSE(last.fail()) << "cannot write ns_last_pid";
}

// Waits until the clock has moved past `ticks` (clock ticks after boot), so
// that a process started now has a start tick of its own.
void wait_past_tick(std::uint64_t ticks) {
  const auto per_second = clock_ticks_per_second();
  ASSERT_TRUE(test::wait_until([&] {
    const std::string uptime = read_small_file_or_empty("/proc/uptime");
    const auto dot = uptime.find('.');
    if (dot == std::string::npos || dot + 3 > uptime.size()) return false;
    const std::uint64_t centis = std::stoull(uptime.substr(0, dot)) * 100 + std::stoull(uptime.substr(dot + 1, 2));
    return centis * per_second / 100 > ticks;
  }));
}

class StopTest : public ::testing::Test {
 protected:
  // The owner the listeners and the probe run as; none: this user.
  std::optional<std::pair<uint32_t, uint32_t>> owner_ = test::unprivileged_user();
  ListenerKit kit_;

  Listener start(std::string name, bool ignore_term = false) {
    return Listener(kit_, ListenerOptions(std::move(name), {"127.0.0.1:0"}).ignoring_term(ignore_term).as(owner_));
  }

  // The probe's StopResult for PID on PORT, taken from a fresh listing, or
  // built with STARTED_AT when it is given. The wait for a signalled
  // process to end is the tests' own patience instead of the program's few
  // seconds: a process that ends on the signal is "stopped" however long a
  // busy machine takes to run its end, and the wait ends as it does.
  json stop(const Listener& l, bool force, std::optional<std::uint64_t> started_at = std::nullopt) {
    return stop_as(owner_, l.pid(), l.port(), force, started_at);
  }
  json stop_as(std::optional<std::pair<uint32_t, uint32_t>> user, uint32_t pid, uint16_t port, bool force,
               std::optional<std::uint64_t> started_at) {
    std::vector<std::string> argv = user ? test::as_user_prefix(*user) : std::vector<std::string>{};
    argv.insert(argv.end(), {kit_.probe().string(), "stop", std::to_string(pid), std::to_string(port), force ? "1" : "0"});
    if (started_at) argv.push_back(std::to_string(*started_at));
    argv.insert(argv.end(), {"--wait-ms", std::to_string(test::kPatience.count())});
    const auto run = test::run_process(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? json::parse(run.out) : json::object();
  }

  static std::uint64_t started_at(const Listener& l) {
    const auto table = read_process_table({l.pid()}, static_cast<std::uint32_t>(::getpid()));
    const auto* p = table.find(l.pid());
    return p ? p->started_at : 0;
  }
};

TEST_F(StopTest, AGentleStopEndsAProcessThatHonoursTerm) {
  Listener server = start("node");
  const json r = stop(server, false);
  EXPECT_EQ(r["outcome"], "stopped") << r;
  EXPECT_EQ(r["pid"], server.pid());
  EXPECT_EQ(r["port"], server.port());
  EXPECT_EQ(r["name"], "node");
  EXPECT_EQ(r["lock"], nullptr);
  EXPECT_EQ(r["error"], nullptr);
  EXPECT_EQ(r["forced"], false);
  EXPECT_EQ(r["portFree"], true);
  // The stop counted the process as ended while it was still a zombie
  // (this test, its parent, had not reaped it), and it ended by SIGTERM.
  EXPECT_EQ(server.reap(), SIGTERM);
}

TEST_F(StopTest, AProcessIgnoringTermStillRunsUntilForced) {
  Listener stubborn = start("python3", true);
  // The wait is shortened: it runs out whatever its length.
  json r = probe_stop(kit_, owner_,
                      {std::to_string(stubborn.pid()), std::to_string(stubborn.port()), "0", "--wait-ms", "300"});
  EXPECT_EQ(r["outcome"], "still_running") << r;
  EXPECT_EQ(r["portFree"], false);
  EXPECT_TRUE(stubborn.running());

  r = stop(stubborn, true);
  EXPECT_EQ(r["outcome"], "stopped") << r;
  EXPECT_EQ(r["forced"], true);
  EXPECT_EQ(r["portFree"], true);
  EXPECT_EQ(stubborn.reap(), SIGKILL);
}

TEST_F(StopTest, AnEndedOrReplacedProcessIsGoneAndNeverSignalled) {
  // Ended before the stop: gone, and its port is free.
  Listener ended = start("node");
  const auto ended_start = started_at(ended);
  ended.kill_and_reap();
  json r = stop(ended, true, ended_start);
  EXPECT_EQ(r["outcome"], "gone") << r;
  EXPECT_EQ(r["portFree"], true);

  // The pid now names a process that started at another time: gone, and
  // the process that holds the pid now is left alone.
  Listener newcomer = start("node");
  r = stop(newcomer, true, started_at(newcomer) - 7);
  EXPECT_EQ(r["outcome"], "gone") << r;
  EXPECT_EQ(r["portFree"], false);
  EXPECT_TRUE(newcomer.running());

  // Started within the same second as the listed process, but at another
  // clock tick: the listed entry's tick decides, and the newcomer, which
  // matches the fresh listing on pid, port and second, is not signalled.
  const ProcessFacts now = facts_of(newcomer.pid());
  r = probe_stop(kit_, owner_,
                 {std::to_string(newcomer.pid()), std::to_string(newcomer.port()), "1", std::to_string(now.started_at),
                  std::to_string(now.start_ticks - 1)});
  EXPECT_EQ(r["outcome"], "gone") << r;
  EXPECT_TRUE(newcomer.running());
}

TEST_F(StopTest, APortHeldByAnotherUsersProcessIsNotFree) {
  if (!owner_) GTEST_SKIP() << "needs root to hold a port the stopping user cannot see the holder of";
  // Root holds the port; the unprivileged user cannot read root's
  // descriptors, but the kernel's table still shows the port taken.
  Listener roots(kit_, ListenerOptions("node", {"127.0.0.1:0"}));
  const json r = stop_as(owner_, roots.pid(), roots.port(), false, started_at(roots));
  EXPECT_EQ(r["outcome"], "gone") << r;
  EXPECT_EQ(r["portFree"], false);
  EXPECT_TRUE(roots.running());
}

TEST_F(StopTest, AnEntryWithoutStartTimeIsRefused) {
  Listener server(kit_, ListenerOptions("node", {"127.0.0.1:0"}));
  PortEntry target;
  target.pid = server.pid();
  target.port = server.port();
  target.id = std::to_string(server.pid()) + ":0:" + std::to_string(server.port());
  const StopResult r = stop_dev_server(target, true);
  EXPECT_EQ(r.outcome, StopOutcome::Refused);
  EXPECT_EQ(r.lock, PortLock::Unknown);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_TRUE(r.forced);
  EXPECT_FALSE(r.port_free);
  EXPECT_TRUE(server.running());
}

TEST(ProcessHandle, OpensOnlyTheProcessThatStartedAtTheListedTime) {
  ListenerKit kit;
  Listener child(kit, ListenerOptions("node", {"127.0.0.1:0"}));
  const auto table = read_process_table({child.pid()}, static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(table.find(child.pid()));
  const auto ticks = table.find(child.pid())->start_ticks;

  auto wrong = ProcessHandle::open(child.pid(), ticks + 1);
  ASSERT_TRUE(std::holds_alternative<int>(wrong));
  EXPECT_EQ(std::get<int>(wrong), ESRCH);
  EXPECT_TRUE(child.running());

  auto right = ProcessHandle::open(child.pid(), ticks);
  ASSERT_TRUE(std::holds_alternative<ProcessHandle>(right));
  const auto& handle = std::get<ProcessHandle>(right);
  EXPECT_FALSE(handle.ended());
  EXPECT_EQ(handle.send(SIGKILL), 0);
  EXPECT_TRUE(test::wait_until([&] { return handle.ended(); }));
  // Once the zombie is reaped the handle still says ended, and the pid can
  // no longer be opened.
  EXPECT_EQ(child.reap(), SIGKILL);
  EXPECT_TRUE(handle.ended());
  EXPECT_EQ(handle.send(SIGKILL), ESRCH);
  auto after = ProcessHandle::open(child.pid(), ticks);
  ASSERT_TRUE(std::holds_alternative<int>(after));
  EXPECT_EQ(std::get<int>(after), ESRCH);
}

// A listener of this user is listed and ends; another listener of the same
// user is given its pid and its port within the same second. Stopping the
// listed entry must answer "gone" and leave the newcomer alone.
TEST(StopAfterPidReuse, ANewcomerOnTheListedPidAndPortIsLeftAlone) {
  if (!test::in_test_child()) return rerun_in_private_pid_namespace();
  const auto owner = test::unprivileged_user();
  if (!owner) GTEST_SKIP() << test::why_no_unprivileged_user();
  ListenerKit kit;
  // A second may begin between the two starts; then the newcomer differs
  // from the listed entry already by its second, and the case is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto listed = std::make_unique<Listener>(kit, ListenerOptions("node", {"127.0.0.1:0"}).as(owner));
    const std::uint32_t pid = listed->pid();
    const std::uint16_t port = listed->port();
    const ProcessFacts before = facts_of(pid);
    ASSERT_NE(before.started_at, 0u);
    listed.reset();  // killed and reaped: the pid and the port are free

    wait_past_tick(before.start_ticks);
    give_next_pid(pid);
    Listener newcomer(kit, ListenerOptions("node", {"127.0.0.1:" + std::to_string(port)}).as(owner));
    ASSERT_EQ(newcomer.pid(), pid);
    const ProcessFacts after = facts_of(pid);
    if (after.started_at != before.started_at) continue;
    ASSERT_NE(after.start_ticks, before.start_ticks);

    const json r = probe_stop(kit, owner,
                              {std::to_string(pid), std::to_string(port), "1", std::to_string(before.started_at),
                               std::to_string(before.start_ticks)});
    EXPECT_EQ(r["outcome"], "gone") << r;
    EXPECT_EQ(r["portFree"], false);
    EXPECT_TRUE(newcomer.running());
    return;
  }
  FAIL() << "every newcomer started in another second than the listed process";
}

// The handle names the process that was checked, whatever happens to its
// pid: it is opened before the check, and it signals through the pidfd.
TEST(StopAfterPidReuse, TheHandleHoldsTheCheckedProcess) {
  if (!test::in_test_child()) return rerun_in_private_pid_namespace();
  using Process = test::BackgroundProcess;
  const std::vector<std::string> sleeper = {"sleep", "1000"};

  // The listed process ends just as its pidfd is being opened, and a
  // newcomer gets its pid: the check that follows sees the newcomer, so
  // nothing is opened.
  {
    auto listed = std::make_unique<Process>(sleeper);
    const auto pid = static_cast<std::uint32_t>(listed->pid());
    const auto ticks = facts_of(pid).start_ticks;
    std::unique_ptr<Process> newcomer;
    const PidfdOpen swap = [&](std::uint32_t p) {
      listed.reset();
      wait_past_tick(ticks);
      give_next_pid(p);
      newcomer = std::make_unique<Process>(sleeper);
      return open_pidfd(p);
    };
    auto opened = ProcessHandle::open(pid, ticks, "/proc", swap);
    ASSERT_TRUE(newcomer);
    ASSERT_EQ(static_cast<std::uint32_t>(newcomer->pid()), pid);
    ASSERT_TRUE(std::holds_alternative<int>(opened)) << "the newcomer was opened";
    EXPECT_EQ(std::get<int>(opened), ESRCH);
  }

  // The process ends after its handle was opened, and a newcomer gets its
  // pid: a signal through the handle reaches nobody.
  {
    auto listed = std::make_unique<Process>(sleeper);
    const auto pid = static_cast<std::uint32_t>(listed->pid());
    const auto ticks = facts_of(pid).start_ticks;
    auto opened = ProcessHandle::open(pid, ticks);
    ASSERT_TRUE(std::holds_alternative<ProcessHandle>(opened));
    listed.reset();
    wait_past_tick(ticks);
    give_next_pid(pid);
    Process newcomer(sleeper);
    ASSERT_EQ(static_cast<std::uint32_t>(newcomer.pid()), pid);
    EXPECT_EQ(std::get<ProcessHandle>(opened).send(SIGKILL), ESRCH);
    EXPECT_TRUE(child_running(pid));
  }

  // This test is process 1 here, and process 1 is never signalled.
  ASSERT_EQ(::getpid(), 1);
  const auto self = signal_listed_process(1, facts_of(1).start_ticks, true, {200ms, 200ms});
  EXPECT_EQ(self.outcome, StopOutcome::Refused);
  EXPECT_EQ(self.error, "not a single process");
}

// Pids that name no single process are refused before anything is opened.
TEST(SignalListedProcess, RefusesWhatIsNoSingleProcess) {
  for (const std::uint32_t pid : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(pid);
    const auto r = signal_listed_process(pid, 1, true, {200ms, 200ms});
    EXPECT_EQ(r.outcome, StopOutcome::Refused);
    EXPECT_EQ(r.error, "not a single process");
  }
}

TEST(StopResult, WritesItsKeysInOrder) {
  StopResult r;
  r.id = "7:1700000000:3000";
  r.outcome = StopOutcome::Refused;
  r.port = 3000;
  r.pid = 7;
  r.name = "node";
  r.lock = PortLock::OtherUser;
  r.forced = true;
  EXPECT_EQ(dump_compact(to_json(r)),
            R"({"id":"7:1700000000:3000","outcome":"refused","port":3000,"pid":7,"name":"node",)"
            R"("lock":"otherUser","error":null,"forced":true,"portFree":false})");
  const std::vector<std::pair<StopOutcome, const char*>> words = {{StopOutcome::Stopped, "stopped"},
                                                                  {StopOutcome::StillRunning, "still_running"},
                                                                  {StopOutcome::Gone, "gone"},
                                                                  {StopOutcome::Refused, "refused"},
                                                                  {StopOutcome::Failed, "failed"}};
  for (const auto& [outcome, word] : words) EXPECT_EQ(stop_outcome_word(outcome), word);
}

}  // namespace
}  // namespace clarn
