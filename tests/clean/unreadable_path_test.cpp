// A path that cannot be examined when the clean runs is a failure: it stays
// where it is, its bytes are not counted as freed (only what moved is) and
// its finding is not finished. Run as an unprivileged user, because root
// examines everything.
#include <unistd.h>

#include <gtest/gtest.h>

#include "disk/size.h"
#include "model/json_writer.h"
#include "model/records.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using namespace clarn::test;

TEST(CleanPermissions, AnUnreadablePathIsAFailureNotFreed) {
  const auto user = unprivileged_user();
  if (!user) GTEST_SKIP() << why_no_unprivileged_user();
  TempHome h;
  const auto locked = make_allocated_file(h / "cache/locked/data.bin", 256 * 1024);
  const auto free_file = make_allocated_file(h / "cache/free/f.bin", 64 * 1024);
  chown_tree(h.root(), *user);

  ProcessOptions opts;
  opts.as_user = user;
  const ProcessResult r = run_process(
      {CLARN_CLEAN_PROBE, "1000000", (h / "cache/locked").string(), locked.string(), free_file.parent_path().string()},
      opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json out = json::parse(r.out);

  // Both paths were accepted when planning.
  ASSERT_EQ(out["plan"]["items"].size(), 1u) << r.out;
  EXPECT_EQ(out["plan"]["items"][0]["paths"].size(), 2u) << r.out;
  const json& report = out["report"];
  ASSERT_EQ(report["failures"].size(), 1u) << r.out;
  EXPECT_EQ(report["failures"][0]["path"], locked.string());
  EXPECT_EQ(report["failures"][0]["error"], "refused: cannot be examined");
  // Only what moved counts: the folder that reached the Trash, never the
  // finding's size, nor bytes nobody could examine.
  EXPECT_EQ(report["freed"], path_size(h / ".local/share/Trash/files/free", never_cancelled()));
  EXPECT_LT(report["freed"].get<uint64_t>(), 256u * 1024) << "bytes nobody could examine were counted as freed";
  EXPECT_EQ(report["cleanedIds"], json::array());
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(free_file));
  EXPECT_TRUE(fs::exists(h / ".local/share/Trash/files/free/f.bin"));
}

// A cache folder whose entries cannot leave it (the folder belongs to
// another user): nothing moves, so nothing is freed, not even the folder's
// own block, and every entry is named as a failure.
TEST(CleanPermissions, AFolderWhoseEntriesCannotMoveFreesNothing) {
  const auto user = unprivileged_user();
  if (!user) GTEST_SKIP() << "needs root to run the clean as another user";
  TempHome h;
  const fs::path folder = h / ".cache/tool";
  make_allocated_file(folder / "a.bin", 128 * 1024);
  make_allocated_file(folder / "b/c.bin", 64 * 1024);
  chown_tree(h.root(), *user);
  // The folder stays root's: its entries cannot be renamed out of it.
  ASSERT_EQ(::lchown(folder.c_str(), 0, 0), 0);
  // The probe runs from where that user can reach it.
  const fs::path probe = h.root() / "clarn-clean-probe";
  fs::copy_file(CLARN_CLEAN_PROBE, probe);
  fs::permissions(probe, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  ProcessOptions opts;
  opts.as_user = user;
  const ProcessResult r = run_process({probe.string(), "contents", folder.string()}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json out = json::parse(r.out);
  ASSERT_EQ(out["plan"]["items"].size(), 1u) << r.out;
  const json& report = out["report"];
  EXPECT_EQ(report["freed"], 0) << "bytes that never moved were counted as freed";
  EXPECT_EQ(report["cleanedIds"], json::array());
  ASSERT_EQ(report["failures"].size(), 2u) << r.out;
  std::vector<std::string> failed;
  for (const json& f : report["failures"]) {
    failed.push_back(f["path"]);
    EXPECT_TRUE(f["error"].get<std::string>().starts_with("Error during a `trash` operation: ")) << f["error"];
  }
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{(folder / "a.bin").string(), (folder / "b").string()}));
  EXPECT_TRUE(fs::exists(folder / "a.bin"));
  EXPECT_TRUE(fs::exists(folder / "b/c.bin"));
}

}  // namespace
}  // namespace clarn
