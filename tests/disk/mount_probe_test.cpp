// A mount that does not answer (a network share whose server went away)
// is found so within a short bound, named, and left out by every walk and
// every look at a path on it, without a thread piling up per question; a
// mount that answers is walked as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "disk/folder_listing.h"
#include "disk/mount_probe.h"
#include "disk/size.h"
#include "mount_fixtures.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::DeadMountKind;

class MountProbe : public ::testing::TestWithParam<DeadMountKind> {};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& p : list_dir_sorted(folder)) names.push_back(p.filename().string());
  return names;
}

// A folder holding a mount that does not answer and one that does: the
// watch names the first only, the listings and sizes of the folder leave
// it out without examining it, and what lies beside it still counts.
TEST_P(MountProbe, AMountThatDoesNotAnswerIsNamedAndLeftOutByEveryLook) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempDir root;
  const fs::path dead = root / "remote", live = root / "disk2";
  test::make_allocated_file(root / "beside.bin", 64 * 1024);
  if (GetParam() == DeadMountKind::StandIn) test::write_file(dead / "not-counted.bin", std::string(100000, 'x'));
  test::DeadMounts mounts(GetParam(), {dead}, {live});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();

  auto seen = test::ends_within_patience(
      [&] {
        MountWatch watch(mounts.table());
        watch.look_at_trees({root.path().string()});
        const bool dead_reachable = watch.reachable((dead / "a/b").string());
        const bool live_reachable = watch.reachable((live / "a").string());
        return std::make_tuple(watch.not_answering(), dead_reachable, live_reachable, names_in(root.path()),
                               path_size(root.path(), never_cancelled()), is_real_dir(dead), modified_secs(dead));
      },
      [&] { mounts.unblock(); });
  ASSERT_TRUE(seen);
  const auto& [silent, dead_reachable, live_reachable, names, size, dead_is_dir, dead_time] = *seen;
  EXPECT_EQ(silent, std::vector<std::string>{dead.string()});
  EXPECT_FALSE(dead_reachable);
  EXPECT_TRUE(live_reachable);
  EXPECT_TRUE(left_out((dead / "x").string()));
  EXPECT_FALSE(left_out((live / "x").string()));
  EXPECT_EQ(names, (std::vector<std::string>{"beside.bin", "disk2"}));
  EXPECT_GE(size, 64u * 1024);
  EXPECT_LT(size, 100000u) << "what stands in for the mount was counted";
  EXPECT_FALSE(dead_is_dir);
  EXPECT_FALSE(dead_time);
}

// Every later question about a mount whose look is still stuck has its
// answer at once, from that look: no second thread is started for it,
// however many watches ask. Once the mount answers again, it is no longer
// left out.
TEST(MountProbeLooks, AStuckLookIsSharedAndAMountThatComesBackIsLookedAtAfresh) {
  test::TempDir root;
  const fs::path dead = root / "remote";
  test::StandInMounts mounts({dead});
  for (int i = 0; i < 3; ++i) {
    MountWatch watch;
    EXPECT_FALSE(watch.reachable((dead / "x").string()));
  }
  EXPECT_FALSE(path_reachable(dead.string()));
  EXPECT_EQ(mounts.looks_at(dead), 1);
  mounts.release();
  // The stuck look comes back: the mount answers again, and the next
  // question looks at it afresh.
  EXPECT_TRUE(test::wait_until([&] { return !left_out(dead.string()); }));
  EXPECT_TRUE(path_reachable((dead / "x").string()));
  EXPECT_EQ(mounts.looks_at(dead), 2);
}

int statfs_requests(const test::HoldingFuse& fuse) {
  const auto codes = fuse.requests();
  return static_cast<int>(std::count(codes.begin(), codes.end(), uint32_t{FUSE_STATFS}));
}

// A share that answered and then went away (its server now reads every
// request and never answers): the look that found it answering is taken at
// its word for a moment only, and a later look finds it silent and names
// it. A look that is still stuck is shared: the server is asked once.
TEST(MountProbeLooks, AMountThatAnsweredAndThenWentAwayIsFoundSilentOnceItsAnswerIsNoLongerTrusted) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempDir root;
  const fs::path share = root / "remote";
  test::HoldingFuse fuse(share);
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  const auto ended = test::ends_within_patience(
      [&] {
        const bool answered = path_reachable((share / "a").string());
        fuse.hold();
        // Each question is new work: the trust in the first answer, not a
        // watch of its own, is what keeps it answering for a moment.
        const bool gone = test::wait_until([&] { return !path_reachable((share / "a").string()); });
        const int asked = statfs_requests(fuse);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(path_reachable(share.string()));
        return std::make_tuple(answered, gone, asked, statfs_requests(fuse), left_out((share / "b").string()));
      },
      [&] { fuse.end(); });
  ASSERT_TRUE(ended);
  const auto& [answered, gone, asked, asked_after, named] = *ended;
  EXPECT_TRUE(answered);
  EXPECT_TRUE(gone) << "a mount that went away is still taken at its first answer";
  EXPECT_EQ(asked_after, asked) << "a look still stuck was not shared";
  EXPECT_TRUE(named);
  fuse.end();
}

// The look runs where it cannot hold the program: a process that looked at
// a mount whose server read the look's request and holds it (a wait the
// kernel lets nothing end, SIGKILL included) ends at once when it is done,
// and the look's child ends once the server lets go.
TEST(MountProbeLooks, AProcessThatLookedAtAMountWhoseServerHoldsItsRequestsEndsAtOnce) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempDir root;
  const fs::path share = root / "remote";
  test::HoldingFuse fuse(share, 0);
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  const fs::path out = root / "out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string tool = CLARN_MOUNT_LOOK, at = share.string();
  char* const argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(at.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  const bool ended = test::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  EXPECT_TRUE(ended) << "the process that looked is still there";
  // The look's request reached the server, which holds it.
  EXPECT_EQ(statfs_requests(fuse), 1);
  EXPECT_EQ(fuse.held(), 1);
  fuse.end();
  if (!ended) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::read_file(out), at + " does not answer\n");
}

// The start looks at the user's folders before any thread may run: a look
// it made that is still stuck is handed over with its child, and the
// window's copy of the program takes it up as its own: the mount counts as
// not answering at once, without asking its server again, and once the
// server lets go the child is reaped and the mount is looked at afresh.
TEST(MountProbeLooks, ALookTheStartLeftStuckIsTakenOverWithItsChild) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempDir root;
  const fs::path share = root / "remote";
  test::HoldingFuse fuse(share, 0);
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  std::vector<StuckLook> stuck;
  {
    LooksOnThisThread start;
    EXPECT_FALSE(path_reachable(share.string()));
    stuck = take_stuck_looks();
  }
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0].mount_point, share.string());
  EXPECT_EQ(::waitpid(stuck[0].pid, nullptr, WNOHANG), 0) << "the look's child is no longer running";
  EXPECT_TRUE(take_stuck_looks().empty());
  adopt_stuck_looks(stuck);
  EXPECT_TRUE(left_out((share / "x").string()));
  EXPECT_FALSE(path_reachable(share.string()));
  EXPECT_EQ(statfs_requests(fuse), 1);
  fuse.end();
  EXPECT_TRUE(test::wait_until([&] { return !left_out(share.string()); }));
  EXPECT_TRUE(test::wait_until([&] { return ::waitpid(stuck[0].pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountProbe, ::testing::Values(DeadMountKind::Fuse, DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

}  // namespace
}  // namespace clarn
