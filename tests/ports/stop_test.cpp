// Stopping a listening process: real listeners that honour or ignore
// SIGTERM, processes that ended or whose start time no longer matches, and
// whether the port is free afterwards. The stops run through the probe as
// the listeners' owner: as the unprivileged user when the tests run as root
// (root's own processes are the system's and never stopped), else as this
// user.
#include "ports/stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "listener_fixture.h"
#include "ports/process_handle.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::Listener;
using test::ListenerKit;
using test::ListenerOptions;

class StopTest : public ::testing::Test {
 protected:
  // The owner the listeners and the probe run as; none: this user.
  std::optional<std::pair<uint32_t, uint32_t>> owner_ = test::unprivileged_user();
  ListenerKit kit_;

  Listener start(std::string name, bool ignore_term = false) {
    return Listener(kit_, ListenerOptions(std::move(name), {"127.0.0.1:0"}).ignoring_term(ignore_term).as(owner_));
  }

  // The probe's StopResult for PID on PORT, taken from a fresh listing, or
  // built with STARTED_AT when it is given.
  json stop(const Listener& l, bool force, std::optional<std::uint64_t> started_at = std::nullopt) {
    return stop_as(owner_, l.pid(), l.port(), force, started_at);
  }
  json stop_as(std::optional<std::pair<uint32_t, uint32_t>> user, uint32_t pid, uint16_t port, bool force,
               std::optional<std::uint64_t> started_at) {
    std::vector<std::string> argv = user ? test::as_user_prefix(*user) : std::vector<std::string>{};
    argv.insert(argv.end(), {kit_.probe().string(), "stop", std::to_string(pid), std::to_string(port), force ? "1" : "0"});
    if (started_at) argv.push_back(std::to_string(*started_at));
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
  json r = stop(stubborn, false);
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
