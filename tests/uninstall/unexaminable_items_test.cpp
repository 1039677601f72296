// An item, or an app, that cannot be examined is never taken for gone: the
// item is refused and counted as left, the app stays listed and its data
// stays where it is. Run as an unprivileged user, because root examines
// everything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/json_writer.h"
#include "model/records.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using namespace clarn::test;

struct ProbeRun {
  json out;
  std::string err;
  int code = -1;
};

// Runs the probe as `user` over the app and its items, with `locked`
// folders made unsearchable for the length of the run.
ProbeRun run_probe(const TempHome& h, std::pair<uint32_t, uint32_t> user, const std::vector<fs::path>& locked,
                   const std::vector<std::string>& args) {
  chown_tree(h.root(), user);
  for (const auto& folder : locked) ::chmod(folder.c_str(), 0);
  std::vector<std::string> argv = {CLARN_UNINSTALL_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions opts;
  opts.as_user = user;
  const ProcessResult r = run_process(argv, opts);
  for (const auto& folder : locked) ::chmod(folder.c_str(), 0755);
  ProbeRun run{json(), r.err, r.exit_code};
  if (r.exit_code == 0) run.out = json::parse(r.out);
  return run;
}

TEST(UninstallPermissions, AnItemThatCannotBeExaminedIsLeftNotGone) {
  const auto user = unprivileged_user();
  if (!user) GTEST_SKIP() << why_no_unprivileged_user();
  TempHome h;
  const fs::path bundle = write_file(h / "Applications/Tool.app/bin", "b").parent_path();
  const fs::path hidden = write_file(h / "Library/Caches/com.tool/data", "d").parent_path();
  const fs::path fine = write_file(h / "Library/Logs/com.tool/data", "d").parent_path();

  const ProbeRun run = run_probe(h, *user, {h / "Library/Caches"}, {bundle.string(), hidden.string(), fine.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const json& report = run.out["report"];
  EXPECT_EQ(run.out["resolved"][1], "cannot be examined");
  // The app went and so did the item that could be examined; the other one
  // is named, stays, and counts as left, not as freed.
  EXPECT_EQ(dump_compact(report["removed"]), R"([{"id":"probe","name":"Probe","freed":110,"items":2,"left":1}])");
  EXPECT_EQ(report["freed"], 110);
  ASSERT_EQ(report["skippedItems"].size(), 1u) << report;
  EXPECT_EQ(report["skippedItems"][0]["path"], hidden.string());
  EXPECT_EQ(report["skippedItems"][0]["reason"], "cannot be examined");
  EXPECT_EQ(run.out["removed"], json::array({bundle.string(), fine.string()}));
  EXPECT_TRUE(fs::exists(hidden / "data"));
  EXPECT_FALSE(fs::exists(fine));
}

TEST(UninstallPermissions, AnAppThatCannotBeExaminedStaysWithItsData) {
  const auto user = unprivileged_user();
  if (!user) GTEST_SKIP() << why_no_unprivileged_user();
  TempHome h;
  const fs::path bundle = write_file(h / "Applications/Tool.app/bin", "b").parent_path();
  const fs::path data = write_file(h / "Library/Caches/com.tool/data", "d").parent_path();

  const ProbeRun run = run_probe(h, *user, {h / "Applications"}, {bundle.string(), data.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const json& report = run.out["report"];
  EXPECT_EQ(run.out["resolved"][0], "cannot be examined");
  EXPECT_EQ(report["removed"], json::array());
  ASSERT_EQ(report["skippedApps"].size(), 1u) << report;
  EXPECT_EQ(report["skippedApps"][0]["reason"], "appNotMoved");
  EXPECT_EQ(report["skippedApps"][0]["moved"], json::array());
  EXPECT_EQ(report["freed"], 0);
  EXPECT_EQ(run.out["removed"], json::array());
  EXPECT_TRUE(fs::exists(bundle / "bin"));
  EXPECT_TRUE(fs::exists(data / "data"));
}

}  // namespace
}  // namespace clarn
