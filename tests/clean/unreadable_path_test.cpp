// A path that cannot be examined when the clean runs is a failure: it stays
// where it is, its bytes are not counted as freed and its finding is not
// finished. Run as an unprivileged user, because root examines everything.
#include <unistd.h>

#include <gtest/gtest.h>

#include "model.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using namespace clarn::test;

void chown_tree(const fs::path& root, std::pair<uint32_t, uint32_t> user) {
  ASSERT_EQ(::lchown(root.c_str(), user.first, user.second), 0);
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), user.first, user.second), 0) << e.path();
}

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
  EXPECT_EQ(report["freed"], 0) << "bytes nobody could examine were counted as freed";
  EXPECT_EQ(report["cleanedIds"], json::array());
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(free_file));
  EXPECT_TRUE(fs::exists(h / ".local/share/Trash/files/free/f.bin"));
}

}  // namespace
}  // namespace clarn
