#include "disk/size.h"
#include "disk/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The allocated bytes of the entry itself, as the system reports them.
uint64_t own_blocks(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// `du -s -B1` of a path (as another user when asked). du reports the same
// definition of size: allocated bytes, hard links once, no link following.
uint64_t du_bytes(const fs::path& p, std::optional<std::pair<uint32_t, uint32_t>> as_user = std::nullopt) {
  ProcessOptions opts;
  opts.as_user = as_user;
  const ProcessResult r = run_process({"du", "-s", "-B1", p.string()}, opts);
  if (r.out.empty()) throw std::runtime_error("du printed nothing: " + r.err);
  return std::stoull(r.out);
}

// A sparse file: `length` bytes long with `written` bytes of data at its start.
void make_sparse_file(const fs::path& p, uint64_t length, uint64_t written) {
  fs::create_directories(p.parent_path());
  write_file(p, std::string(written, 'x'));
  fs::resize_file(p, length);
}

void make_file_of(const fs::path& p, size_t bytes) { write_file(p, std::string(bytes, 'a')); }

struct Fixture {
  const char* name;
  // Builds a tree in `root/tree` (and anything it links to elsewhere in `root`).
  std::function<void(const fs::path& root)> build;
};

const std::vector<Fixture> kFixtures = {
    {"sparse files",
     [](const fs::path& root) {
       make_sparse_file(root / "tree/disk.img", 10ull * 1024 * kMiB, kMiB);
       make_sparse_file(root / "tree/holes/only-holes", 64 * kMiB, 0);
       make_file_of(root / "tree/small", 10);
     }},
    {"hard links inside the tree",
     [](const fs::path& root) {
       make_allocated_file(root / "tree/a/data.bin", 3 * kMiB);
       fs::create_directories(root / "tree/b/c");
       fs::create_hard_link(root / "tree/a/data.bin", root / "tree/b/c/same.bin");
       fs::create_hard_link(root / "tree/a/data.bin", root / "tree/a/again.bin");
       make_file_of(root / "tree/b/other", 5000);
     }},
    {"dangling, looping and folder links",
     [](const fs::path& root) {
       make_allocated_file(root / "elsewhere/big/video.mkv", 16 * kMiB);
       fs::create_directories(root / "tree/links");
       fs::create_symlink(root / "elsewhere/big", root / "tree/links/to-big-folder");
       fs::create_symlink(root / "elsewhere/big/video.mkv", root / "tree/links/to-big-file");
       fs::create_symlink(root / "nowhere", root / "tree/links/dangling");
       fs::create_symlink("loop-b", root / "tree/links/loop-a");
       fs::create_symlink("loop-a", root / "tree/links/loop-b");
       fs::create_symlink("..", root / "tree/links/up");
       // A target long enough to need a block of its own on most file systems.
       fs::create_symlink(std::string(300, 'z'), root / "tree/links/long-target");
     }},
    {"empty files and folders",
     [](const fs::path& root) {
       write_file(root / "tree/empty", "");
       write_file(root / "tree/e1/e2/empty", "");
       fs::create_directories(root / "tree/e3/e4/e5");
     }},
    {"wide and deep folders",
     [](const fs::path& root) {
       for (int i = 0; i < 24; ++i)
         for (int j = 0; j < 6; ++j)
           make_file_of(root / "tree/wide" / std::to_string(i) / std::to_string(j) / "f", 100 + i * 700 + j);
       fs::path deep = root / "tree/deep";
       for (int i = 0; i < 60; ++i) deep /= "d";
       make_file_of(deep / "bottom", 20000);
       // Hard links across parallel branches still count once.
       fs::create_hard_link(root / "tree/wide/0/0/f", root / "tree/wide/23/5/linked");
       fs::create_hard_link(root / "tree/wide/0/0/f", deep / "linked");
     }},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class DuAgreement : public ::testing::TestWithParam<Fixture> {};

TEST_P(DuAgreement, SizeEqualsDu) {
  TempDir dir;
  GetParam().build(dir.path());
  const fs::path tree = dir / "tree";
  EXPECT_EQ(path_size(tree, never_cancelled()), du_bytes(tree));
  // Entries near the top agree on their own too (files, links and subfolders).
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    if (it.depth() > 1) continue;
    const auto& entry = *it;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(path_size(entry.path(), never_cancelled()), du_bytes(entry.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DuAgreement, ::testing::ValuesIn(kFixtures), test::ParamNameOf());

TEST(PathSize, CountsAllocatedBlocksNotLength) {
  TempDir dir;
  make_sparse_file(dir / "disk.img", 10ull * 1024 * kMiB, kMiB);
  const uint64_t size = path_size(dir / "disk.img", never_cancelled());
  EXPECT_GE(size, kMiB);
  EXPECT_LT(size, 2 * kMiB);
  write_file(dir / "empty", "");
  EXPECT_EQ(path_size(dir / "empty", never_cancelled()), 0u);
}

TEST(PathSize, NeverFollowsLinks) {
  TempDir dir;
  make_allocated_file(dir / "big/video.mkv", 16 * kMiB);
  fs::create_directories(dir / "tree");
  fs::create_symlink(dir / "big", dir / "tree/link");
  EXPECT_EQ(path_size(dir / "tree/link", never_cancelled()), own_blocks(dir / "tree/link"));
  EXPECT_LT(path_size(dir / "tree", never_cancelled()), 16 * kMiB);
}

TEST(PathSize, HardLinksCountOncePerMeasurement) {
  TempDir dir;
  make_allocated_file(dir / "tree/a/data.bin", 4 * kMiB);
  fs::create_directories(dir / "tree/b");
  fs::create_hard_link(dir / "tree/a/data.bin", dir / "tree/b/link.bin");
  const uint64_t file = path_size(dir / "tree/a/data.bin", never_cancelled());
  EXPECT_EQ(file, 4 * kMiB);
  // Two separate measurements each count the file.
  EXPECT_EQ(path_size(dir / "tree/b/link.bin", never_cancelled()), file);
  EXPECT_EQ(path_size(dir / "tree/a", never_cancelled()), own_blocks(dir / "tree/a") + file);
  EXPECT_EQ(path_size(dir / "tree/b", never_cancelled()), own_blocks(dir / "tree/b") + file);
  // One measurement holding both links counts it once.
  EXPECT_EQ(path_size(dir / "tree", never_cancelled()),
            own_blocks(dir / "tree") + own_blocks(dir / "tree/a") + own_blocks(dir / "tree/b") + file);
}

TEST(PathSize, ManyMeasurementsAtOnceShareNothing) {
  TempDir dir;
  make_allocated_file(dir / "tree/x/data.bin", kMiB);
  for (int i = 0; i < 8; ++i) {
    fs::create_directories(dir / "tree" / std::to_string(i));
    fs::create_hard_link(dir / "tree/x/data.bin", dir / "tree" / std::to_string(i) / "link");
    make_file_of(dir / "tree" / std::to_string(i) / "own", 9000);
  }
  const uint64_t expected = du_bytes(dir / "tree");
  std::vector<uint64_t> results(64);
  tbb::parallel_for(size_t{0}, results.size(), [&](size_t i) { results[i] = path_size(dir / "tree", never_cancelled()); });
  for (uint64_t r : results) EXPECT_EQ(r, expected);
}

TEST(PathSize, MissingOrUnreadablePathIsZero) {
  TempDir dir;
  EXPECT_EQ(path_size(dir / "missing", never_cancelled()), 0u);
  EXPECT_EQ(path_size("", never_cancelled()), 0u);
  write_file(dir / "file", "x");
  EXPECT_EQ(path_size(dir / "file/below", never_cancelled()), 0u);
}

TEST(Cancellation, StopsBeforeListing) {
  TempDir dir;
  make_allocated_file(dir / "tree/sub/data.bin", 2 * kMiB);
  make_allocated_file(dir / "file.bin", kMiB);
  const std::atomic<bool> cancelled{true};
  // A folder counts only its own blocks; a file is measured all the same.
  EXPECT_EQ(path_size(dir / "tree", cancelled), own_blocks(dir / "tree"));
  EXPECT_EQ(path_size(dir / "file.bin", cancelled), kMiB);
  MeasureContext ctx(cancelled);
  EXPECT_EQ(dir_size(ctx, dir / "tree"), 0u);
}

TEST(DirSize, LeavesOutTheFoldersOwnBlocks) {
  TempDir dir;
  make_allocated_file(dir / "tree/sub/data.bin", 2 * kMiB);
  fs::create_hard_link(dir / "tree/sub/data.bin", dir / "link.bin");
  MeasureContext ctx(never_cancelled());
  EXPECT_EQ(dir_size(ctx, dir / "tree"), own_blocks(dir / "tree/sub") + 2 * kMiB);
  EXPECT_EQ(dir_size(ctx, dir / "missing"), 0u);
  // The context remembers the multiply-linked files it has counted.
  struct stat st;
  ASSERT_EQ(::lstat((dir / "link.bin").c_str(), &st), 0);
  EXPECT_EQ(allocated_size(ctx, st), 0u);
  MeasureContext fresh(never_cancelled());
  EXPECT_EQ(allocated_size(fresh, st), 2 * kMiB);
  EXPECT_EQ(allocated_size(fresh, st), 0u);
}

// A folder that cannot be listed contributes its own blocks; entries that
// cannot be examined contribute nothing. Measured as an unprivileged user,
// because root reads everything.
TEST(Permissions, UnreadableFoldersCountTheirOwnBlocksOnly) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path tree = dir / "tree";
  make_allocated_file(tree / "open/data.bin", kMiB);
  make_allocated_file(tree / "closed/secret.bin", 2 * kMiB);   // mode 000: not listable
  make_allocated_file(tree / "listonly/hidden.bin", 4 * kMiB);  // r-- : listed, not examinable
  fs::create_directories(tree / "closed/deeper");
  fs::permissions(tree / "closed", fs::perms::none);
  fs::permissions(tree / "listonly", fs::perms(0744));
  const uint64_t folders = own_blocks(tree) + own_blocks(tree / "open") + own_blocks(tree / "closed") +
                           own_blocks(tree / "listonly");

  // Root reads everything: as root the measure runs as another user.
  std::optional<std::pair<uint32_t, uint32_t>> user = unprivileged_user();
  if (::geteuid() == 0 && !user) GTEST_SKIP() << why_no_unprivileged_user();
  ProcessOptions opts;
  opts.as_user = user;
  const ProcessResult r = run_process({CLARN_SIZE_PROBE, tree.string()}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::stoull(r.out), folders + kMiB);
  EXPECT_EQ(std::stoull(r.out), du_bytes(tree, user));
}

// A tree branching at every level holds a folder open per level while its
// subfolders are measured; with few descriptors allowed, the measurement
// must still reach the bottom and agree with du.
TEST(Descriptors, DeepBranchingTreeWithFewDescriptors) {
  TempDir dir;
  fs::path level = dir / "tree";
  for (int i = 0; i < 80; ++i) {
    make_file_of(level / "side/f", 3000 + i);
    level /= "next";
  }
  make_allocated_file(level / "bottom.bin", kMiB);
  const ProcessResult r = run_process({"prlimit", "--nofile=48", "--", CLARN_SIZE_PROBE, (dir / "tree").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::stoull(r.out), du_bytes(dir / "tree"));
}

// A tree branching at every level, 300 levels deep with names of 30
// characters: its paths grow far past the 4096 bytes one system call takes,
// and under the usual desktop limit of 1,024 open files the walk runs out of
// its descriptor budget long before the bottom. It must still agree with du.
TEST(Descriptors, DeepTreeWithLongNamesUnderTheUsualLimit) {
  TempDir dir;
  make_deep_tree(dir / "tree", 300, 30);
  const ProcessResult r =
      run_process({"prlimit", "--nofile=1024", "--", CLARN_SIZE_PROBE, (dir / "tree").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const uint64_t du = du_bytes(dir / "tree");
  EXPECT_GT(du, 300u * 4096);
  EXPECT_EQ(std::stoull(r.out), du);
}

// A file system mounted inside the tree is not part of it (as with du -x):
// neither the mounted contents nor the mount point itself count, since a
// clean of the tree would free none of it. The mount lives in a private
// mount namespace of a child, so nothing outlives the test.
TEST(MountPoints, OtherFileSystemsInsideAreLeftOut) {
  TempDir dir;
  fs::create_directories(dir / "tree/mnt");
  make_file_of(dir / "tree/beside", 5000);
  const fs::path script = write_script(dir / "measure.sh",
                                       "#!/bin/sh\n"
                                       "mount -t tmpfs -o size=16m none \"$1/tree/mnt\" || exit 77\n"
                                       "head -c 3000000 /dev/zero > \"$1/tree/mnt/inside\"\n"
                                       "\"$2\" \"$1/tree\"\n"
                                       "du -s -x -B1 \"$1/tree\"\n"
                                       "du -s -B1 \"$1/tree\"\n");
  const ProcessResult r = run_process(
      {"unshare", "--mount", "--propagation", "private", script.string(), dir.path().string(), CLARN_SIZE_PROBE});
  if (r.exit_code != 0) GTEST_SKIP() << "cannot mount in a private namespace here (needs root): " << r.err;
  std::istringstream out(r.out);
  uint64_t ours = 0, du_x = 0, du_all = 0;
  std::string ignored;
  out >> ours >> du_x >> ignored >> du_all;
  EXPECT_GE(du_all, 3000000u);
  EXPECT_LT(ours, 3000000u);
  EXPECT_EQ(ours, du_x);
}

// --- The volume holding a path.

TEST(VolumeUsage, PicksTheLongestMountPointHoldingThePath) {
  // Mount point, size, available to the user, unused (root's reserve too).
  const std::vector<MountedVolume> volumes = {{"/", 1000, 400, 450},   {"/home", 500, 100, 100},
                                              {"/mnt/a", 300, 50, 50}, {"/mnt/full", 10, 20, 20},
                                              {"/mnt/odd", 100, 30, 10}, {"/home", 700, 200, 300}};
  struct Case {
    const char* path;
    DiskUsage expected;  // total, free, used
  };
  const std::vector<Case> cases = {
      {"/home/u", {700, 200, 400}},       // the last /home listed wins
      {"/home", {700, 200, 400}},
      {"/home//u/./docs/", {700, 200, 400}},
      {"/homeless", {1000, 400, 550}},    // whole components only
      {"/mnt/ab", {1000, 400, 550}},
      {"/mnt/a/b", {300, 50, 250}},
      {"/mnt/full/x", {10, 20, 0}},       // more available than total
      {"/mnt/odd/x", {100, 30, 70}},      // fewer unused than available bytes
      {"/", {1000, 400, 550}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(usage_of_volume_holding(volumes, c.path), c.expected);
  }
  EXPECT_EQ(usage_of_volume_holding({{"/home", 5, 1, 1}}, "/srv/x"), DiskUsage{});
  EXPECT_EQ(usage_of_volume_holding({}, "/"), DiskUsage{});
}

// The figures `df -B1` prints for the file system holding `path`: size,
// used and available bytes.
std::optional<DiskUsage> df_of(const fs::path& path) {
  const ProcessResult r = run_process({"df", "-B1", "--output=size,used,avail", path.string()});
  if (r.exit_code != 0) return std::nullopt;
  std::istringstream lines(r.out);
  std::string header;
  std::getline(lines, header);
  DiskUsage d;
  if (!(lines >> d.total >> d.used >> d.free)) return std::nullopt;
  return d;
}

// Our figures against df's for the file system holding `path`. Other work
// may write to a shared volume between the two readings, which moves used
// and free but neither the size nor the blocks kept back for the
// administrator (size less used less free): those must agree exactly.
void expect_agrees_with_df(const fs::path& path) {
  const DiskUsage ours = volume_usage(path);
  const auto df = df_of(path);
  ASSERT_TRUE(df);
  EXPECT_EQ(ours.total, df->total);
  EXPECT_EQ(ours.total - ours.used - ours.free, df->total - df->used - df->free);
}

TEST(VolumeUsage, ReportsTheRealRootVolumeAsDfDoes) {
  TempDir dir;
  const DiskUsage root = volume_usage("/");
  EXPECT_GT(root.total, 0u);
  EXPECT_LE(root.used + root.free, root.total);
  EXPECT_GT(volume_usage(dir.path()).total, 0u);
  EXPECT_EQ(volume_usage("relative/path"), DiskUsage{});
  expect_agrees_with_df("/");
}

// An ext4 volume that keeps 5% of its blocks back for the administrator,
// with a file on it: its used space is what the file system holds, not
// that plus the reserve, and df says the same. The volume is mounted in a
// mount namespace of a child of this test, so nothing outlives it.
TEST(VolumeUsage, AVolumeWithReservedBlocksAgreesWithDf) {
  if (!test::in_test_child()) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
    if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices here";
    test::rerun_in_private_mount_namespace();
    return;
  }
  TempDir dir;
  const fs::path image = dir / "volume.img";
  const fs::path mount_point = dir / "mnt";
  fs::create_directories(mount_point);
  ASSERT_EQ(::truncate(write_file(image, "").c_str(), 64 * kMiB), 0);
  const auto made = run_process({"mkfs.ext4", "-q", "-F", "-m", "5", image.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto mounted = run_process({"mount", "-o", "loop", image.string(), mount_point.string()});
  if (mounted.exit_code != 0) GTEST_SKIP() << "loop mount refused: " << mounted.err;
  make_allocated_file(mount_point / "data", 8 * kMiB);
  ::sync();

  struct statvfs info;
  ASSERT_EQ(::statvfs(mount_point.c_str(), &info), 0);
  const uint64_t block = info.f_frsize;
  const DiskUsage usage = volume_usage(mount_point / "data");
  EXPECT_EQ(usage.total, block * info.f_blocks);
  EXPECT_EQ(usage.free, block * info.f_bavail);
  EXPECT_EQ(usage.used, block * (info.f_blocks - info.f_bfree));
  // The reserve lies between them: 5% of the blocks, and a little that
  // ext4 keeps for itself besides.
  const uint64_t reserve = usage.total - usage.used - usage.free;
  EXPECT_GT(reserve, usage.total / 25);
  EXPECT_LT(reserve, usage.total / 8);
  EXPECT_GE(usage.used, 8 * kMiB);
  // Nothing else writes here: df agrees to the byte.
  EXPECT_EQ(df_of(mount_point), usage);
  run_process({"umount", mount_point.string()});
}

// Inside a chroot the mount table lists /proc, /dev and the like but no
// mount point that holds the root: the folder's own file system answers.
TEST(VolumeUsage, WithoutAMountPointHoldingThePathItsOwnFileSystemAnswers) {
  TempDir dir;
  const std::vector<MountEntry> chroot = {{"/proc", "proc"}, {"/dev", "devtmpfs"}};
  struct statvfs info;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
  const uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
  const DiskUsage usage = volume_usage_in(chroot, dir.path());
  EXPECT_EQ(usage.total, block * info.f_blocks);
  EXPECT_GT(usage.total, 0u);
  EXPECT_EQ(volume_usage_in(chroot, dir.path() / "not-there"), DiskUsage{});
  EXPECT_EQ(volume_usage_in(chroot, "relative/path"), DiskUsage{});
}

}  // namespace
