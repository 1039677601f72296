// The large old files walk over fixture homes: thresholds of size and age,
// the places it never reports from, links, and the parallel walk against
// the sequential one.
#include "scan/large.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "test_support.h"

namespace clarn {
namespace {

using test::make_allocated_file;
using test::set_mtime;
using test::TempHome;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int64_t kDay = 86400;
// A fixed "now" so that "exactly N days" is exact.
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));

// Builds a context rooted at the fixture home with a fresh, unset cancel flag. Its now is kNow,
// the instant every fixture mtime is offset from, so an age of exactly 90 days falls exactly on
// the cutoff.
ScanContext large_context(const TempHome& home, uint64_t large_bytes, uint32_t days) {
  ScanContext ctx;
  ctx.home = home.home();
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.large_bytes = large_bytes;
  ctx.days = days;
  ctx.now = static_cast<double>(kNow);
  return ctx;
}

// Collects reported paths into a set, so comparisons ignore the order of findings and fold
// duplicates together.
std::set<std::string> reported_paths(const std::vector<Finding>& findings) {
  std::set<std::string> out;
  for (const Finding& f : findings) out.insert(*f.path);
  return out;
}

// Returns the first finding for p, or null when none was reported; the threshold cases compare
// that against their expected flag.
const Finding* find_path(const std::vector<Finding>& findings, const fs::path& p) {
  for (const Finding& f : findings)
    if (f.path == p.string()) return &f;
  return nullptr;
}

TEST(LargeFiles, SizeAndAgeThresholds) {
  TempHome home;
  const uint64_t large = 4 * kMiB;
  struct Case {
    const char* name;
    uint64_t bytes;
    int64_t mtime;
    bool reported;
  };
  // With 4 MiB and 90 days, size counts from exactly 4194304 bytes, so at-size is reported and
  // 4096 under is not. The cutoff is kNow - 7776000, so a file modified exactly then is left out
  // and one a second older is reported. Future and recent times are too new, and a hidden file
  // lying directly in the home is still reported.
  const Case cases[] = {
      {"at-size-old", large, kNow - 91 * kDay, true},
      {"over-size-old", large + kMiB, kNow - 200 * kDay, true},
      {"one-block-under", large - 4096, kNow - 91 * kDay, false},
      {"exactly-90-days", large, kNow - 90 * kDay, false},
      {"one-second-past-90-days", large, kNow - 90 * kDay - 1, true},
      {"modified-yesterday", large, kNow - kDay, false},
      {"in-the-future", large, kNow + 30 * kDay, false},
      {".hidden-but-in-home", large, kNow - 100 * kDay, true},
  };
  // The time is set after the file is made, since writing the file stamps it with the current
  // time.
  for (const Case& c : cases) set_mtime(make_allocated_file(home / c.name, c.bytes), c.mtime);

  const auto findings = scan_large(large_context(home, large, 90));
  for (const Case& c : cases) {
    const Finding* f = find_path(findings, home / c.name);
    EXPECT_EQ(f != nullptr, c.reported) << c.name;
    if (!f) continue;
    EXPECT_EQ(f->scanner, "large");
    EXPECT_EQ(f->category, "large_files");
    EXPECT_EQ(f->title.en, c.name);
    EXPECT_EQ(f->title.vi, c.name);
    EXPECT_EQ(f->risk, Risk::Careful);
    EXPECT_EQ(f->size, c.bytes);
    EXPECT_EQ(f->last_used, static_cast<double>(c.mtime));
    EXPECT_EQ(f->action, CleanAction(TrashAction{{(home / c.name).string()}}));
    // rfind from position 0 can only match at the start, so this checks that the note begins with
    // that sentence.
    EXPECT_EQ(f->note.en.rfind("Big file not opened in a long time.", 0), 0u);
  }
  // Four cases are reported: at-size-old, over-size-old, one-second-past-90-days and
  // .hidden-but-in-home.
  EXPECT_EQ(findings.size(), 4u);
}

TEST(LargeFiles, SparseFilesCountAllocatedBytesOnly) {
  TempHome home;
  const fs::path sparse = home / "sparse.img";
  test::write_file(sparse, "");
  fs::resize_file(sparse, 10 * 1024 * kMiB);  // 10 GiB long, nothing allocated
  set_mtime(sparse, kNow - 400 * kDay);
  // Size is measured by allocated blocks, not length, so a 10 GiB file with nothing allocated
  // stays under the 4 MiB threshold.
  EXPECT_TRUE(scan_large(large_context(home, 4 * kMiB, 90)).empty());
}

TEST(LargeFiles, TimeBefore1970IsReportedWithoutLastUsed) {
  TempHome home;
  const fs::path old = make_allocated_file(home / "ancient.iso", 4 * kMiB);
  // A negative time, 100 days before the epoch, is old enough to report, but the finding then
  // carries no last-used time.
  set_mtime(old, -100 * kDay);
  const auto findings = scan_large(large_context(home, 4 * kMiB, 90));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].path, old.string());
  EXPECT_EQ(findings[0].last_used, std::nullopt);
}

TEST(LargeFiles, DaysZeroReportsEveryLargeFileModifiedBeforeTheScan) {
  TempHome home;
  set_mtime(make_allocated_file(home / "a.bin", 4 * kMiB), kNow - 1);
  set_mtime(make_allocated_file(home / "b.bin", 4 * kMiB), kNow + 60);
  // With days at 0 any time before now qualifies: a.bin, one second old, is reported, and b.bin,
  // 60 seconds in the future, is not.
  EXPECT_EQ(reported_paths(scan_large(large_context(home, 4 * kMiB, 0))),
            std::set<std::string>{(home / "a.bin").string()});
}

TEST(LargeFiles, SkippedPlacesAndPackagesAreNotReported) {
  TempHome home;
  // Hidden folders at any depth, node_modules and AppData anywhere, package folders in any letter
  // case, a OneDrive folder, and Library or AppData caches, containers and temp folders are left
  // out here.
  const char* skipped[] = {
      ".hidden/big.bin",
      "work/.venv-like/big.bin",
      "node_modules/big.bin",
      "a/b/node_modules/c/big.bin",
      "AppData/big.bin",
      "games/AppData/big.bin",
      "Games/Game.app/big.bin",
      "Pictures/Photos.PhotosLibrary/originals/big.bin",
      "vm/Disk.VBOX/big.bin",
      "OneDrive/report.bin",
      "x/Library/Caches/big.bin",
      "x/Library/Containers/com.docker.docker/big.bin",
      "x/Library/Mobile Documents/big.bin",
      "x/AppData/Local/Temp/big.bin",
  };
  for (const char* rel : skipped) set_mtime(make_allocated_file(home / rel, 4 * kMiB), kNow - 200 * kDay);
  // A hidden file is reported where a hidden folder is not. OneDriveX shows that OneDrive is
  // matched by whole name, not by prefix.
  const char* reported[] = {
      "Documents/old.iso",
      "Documents/.old-hidden-file.iso",
      "Documents/not.app.d/big.bin",  // ".d" is no package extension
      "Documents/backup.app",         // a file named like a package is still a file
      "OneDriveX/big.bin",
  };
  for (const char* rel : reported) set_mtime(make_allocated_file(home / rel, 4 * kMiB), kNow - 200 * kDay);

  std::set<std::string> expected;
  for (const char* rel : reported) expected.insert((home / rel).string());
  EXPECT_EQ(reported_paths(scan_large(large_context(home, 4 * kMiB, 90))), expected);
}

TEST(LargeFiles, SymbolicLinksAreNeverFollowed) {
  TempHome home;
  test::TempDir outside;
  const fs::path big = make_allocated_file(outside / "big.bin", 4 * kMiB);
  set_mtime(big, kNow - 200 * kDay);
  // One link to a file and one to a folder, both reaching an old large file outside the home; an
  // empty result means neither was followed.
  fs::create_symlink(big, home / "link-to-file.bin");
  fs::create_symlink(outside.path(), home / "link-to-folder");
  EXPECT_TRUE(scan_large(large_context(home, 4 * kMiB, 90)).empty());
}

TEST(LargeFiles, CancelledBeforeTheScanFindsNothing) {
  TempHome home;
  set_mtime(make_allocated_file(home / "big.bin", 4 * kMiB), kNow - 200 * kDay);
  ScanContext ctx = large_context(home, 4 * kMiB, 90);
  // The flag is set before either walk starts, and both the parallel and the sequential entry
  // points must then return nothing.
  ctx.cancel->store(true);
  EXPECT_TRUE(scan_large(ctx).empty());
  EXPECT_TRUE(scan_large_sequential(ctx).empty());
}

// A tree of many sub-trees with large files scattered at several depths:
// the parallel walk must give the sequential walk's findings, in its order.
TEST(LargeFiles, ParallelWalkMatchesTheSequentialWalk) {
  TempHome home;
  // 8 KiB: each made file meets it exactly, while the one-byte small.txt falls under it.
  const uint64_t large = 8192;
  int made = 0;
  for (int top = 0; top < 24; ++top) {
    const fs::path t = home / ("top" + std::to_string(top));
    for (int mid = 0; mid < 6; ++mid) {
      const fs::path m = t / ("mid" + std::to_string(mid));
      for (int leaf = 0; leaf < 3; ++leaf) {
        const fs::path l = m / ("leaf" + std::to_string(leaf));
        for (int f = 0; f < 3; ++f, ++made)
          set_mtime(make_allocated_file(l / ("f" + std::to_string(f)), large), kNow - 100 * kDay);
        test::write_file(l / "small.txt", "x");
      }
      set_mtime(make_allocated_file(m / "mid.bin", large), kNow - 100 * kDay);
      ++made;
    }
    set_mtime(make_allocated_file(t / "top.bin", large), kNow - 100 * kDay);
    ++made;
    fs::create_directories(t / "node_modules/deep");
    make_allocated_file(t / "node_modules/deep/skip.bin", large);
  }
  // A chain deeper than the pool is handed, with a file at the bottom.
  fs::path chain = home / "chain";
  for (int i = 0; i < 60; ++i) chain /= "d";
  set_mtime(make_allocated_file(chain / "bottom.bin", large), kNow - 100 * kDay);
  ++made;

  const ScanContext ctx = large_context(home, large, 90);
  const auto sequential = scan_large_sequential(ctx);
  // made reaches 24 × (6 × (3 × 3 + 1) + 1) + 1 = 1465: the leaf files, each mid.bin and top.bin,
  // and the chain's bottom file, with nothing from node_modules.
  ASSERT_EQ(sequential.size(), static_cast<size_t>(made));
  // Five runs, since a parallel walk's scheduling can differ from run to run; vector equality
  // requires the same findings in the same order.
  for (int run = 0; run < 5; ++run) EXPECT_EQ(scan_large(ctx), sequential) << "run " << run;
}

TEST(LargeFiles, PathTests) {
  struct Case {
    const char* path;
    bool skipped;
    bool in_package;
  };
  // A skipped place is matched by component name, in a Windows-style path too. .cachey passes
  // where .cache is skipped, so this check alone does not reject every hidden name. A package
  // extension matches in any letter case, and only entries below a package count as inside it.
  const Case cases[] = {
      {"/home/u/Documents/a.iso", false, false},
      {"/home/u/OneDrive", true, false},
      {"C:\\Users\\u\\OneDrive\\a.iso", true, false},
      {"/home/u/.cache/x", true, false},
      {"/home/u/.cachey/x", false, false},
      {"/home/u/Library/Group Containers/x", true, false},
      {"/home/u/Apps/Tool.APP/Contents/x", false, true},
      {"/home/u/Apps/Tool.app", false, false},
      {"/home/u/.app/x", false, false},
      {"/home/u/lib.framework/x", false, true},
      {"Movie.imovielibrary/x", false, true},
      {"Movie.imovielibrary", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_skipped_large_path(c.path), c.skipped) << c.path;
    EXPECT_EQ(is_inside_package(c.path), c.in_package) << c.path;
  }
}

}  // namespace
}  // namespace clarn
