// A mount that does not answer (a network share whose server went away)
// is found so within a short bound, named, and left out by every walk and
// every look at a path on it, without a thread piling up per question; a
// mount that answers is walked as before.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Kinds, MountProbe, ::testing::Values(DeadMountKind::Fuse, DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

}  // namespace
}  // namespace clarn
