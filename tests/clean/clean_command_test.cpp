// The clean command end to end: a stored scan over a fixture home, cleaned
// through the dispatcher, with its progress events recorded.
#include <signal.h>

#include <gtest/gtest.h>

#include "../commands/dispatch_harness.h"
#include "clean/clean_job.h"
#include "clean_fixture.h"
#include "disk/size.h"
#include "trash/info_file.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::str;

std::string ids_arg(const std::vector<std::string>& ids) {
  json j = json::object();
  j["ids"] = ids;
  return dump_compact(j);
}

TEST(CleanCommand, MovesToTheTrashAndDropsWhatItFinished) {
  test::TempHome h;
  test::TempDir bin;
  test::write_script(bin / "docker", "#!/bin/sh\necho 'Error: daemon not running' >&2\nexit 1\n");
  test::ScopedEnv path("PATH", str(bin.path()) + ":/usr/bin:/bin");

  const auto cache = test::write_file(h / ".cache/app-one/blob", "cached");
  const auto build = test::write_file(h / "code/site/node_modules/x/index.js", "module");
  const auto kept_file = test::write_file(h / "code/notes.txt", "keep me");
  auto f_cache = test::trash_finding("App one cache", {str(cache.parent_path())}, 5000);
  auto f_build = test::trash_finding("node_modules", {str(build.parent_path().parent_path())}, 7000, Risk::Review);
  auto f_docker = test::cmd_finding("Docker images", {{"docker", "image", "prune", "-f"}}, 9000);
  auto f_manual = test::manual_finding("Phone backup", std::nullopt, 11000);
  auto f_other = test::trash_finding("Untouched", {str(kept_file)}, 13000, Risk::Careful);
  ScanReport scan;
  scan.home = str(h.home());
  scan.findings = {f_cache, f_build, f_docker, f_manual, f_other};
  scan.totals = compute_totals(scan.findings);

  test::Harness harness;
  EXPECT_TRUE(test::IsRejection(harness.call("clean", ids_arg({f_cache.id})), "no scan yet"));
  EXPECT_TRUE(fs::exists(cache));
  harness.state().last_scan_report->replace(scan);

  const auto answer = harness.call("clean", ids_arg({f_cache.id, f_docker.id, f_manual.id, f_build.id, "gone-id"}));
  ASSERT_TRUE(answer.ok) << answer.body;
  const json outcome = json::parse(answer.body);
  const json& report = outcome["report"];
  EXPECT_EQ(report["freed"], 12000);
  EXPECT_EQ(report["commandFreedUpTo"], 0);
  EXPECT_EQ(report["cleanedIds"], json({f_cache.id, f_build.id}));
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_EQ(report["failures"][0]["error"], "docker image prune -f: command exited with 1: Error: daemon not running");
  EXPECT_EQ(report["failures"][0]["path"], nullptr);
  ASSERT_EQ(report["skipped"].size(), 2u);
  EXPECT_EQ(report["skipped"][0]["reason"], "manual: Remove it in the app");
  EXPECT_EQ(report["skipped"][1]["reason"], "not in the last scan");
  EXPECT_EQ(report["usedTrash"], true);
  EXPECT_EQ(report["trashHoldsItems"], true);

  // The files sit in the fixture Trash, each with an info file naming where
  // it came from.
  const fs::path trash = h / ".local/share/Trash";
  struct Moved {
    fs::path original;
    std::string name;
  } moved[] = {{cache.parent_path(), "app-one"}, {build.parent_path().parent_path(), "node_modules"}};
  for (const auto& m : moved) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(m.original)));
    EXPECT_TRUE(fs::is_directory(trash / "files" / m.name));
    const auto info = parse_trash_info(test::read_file(trash / "info" / (m.name + ".trashinfo")));
    ASSERT_TRUE(info) << m.name;
    EXPECT_EQ(info->path, str(m.original));
  }
  EXPECT_EQ(test::read_file(trash / "files/node_modules/x/index.js"), "module");
  EXPECT_EQ(test::read_file(kept_file), "keep me");

  // The stored scan lost exactly the cleaned findings; totals and disk are
  // new, and the answer carries the stored scan.
  const auto stored = harness.state().last_scan_report->copy();
  ASSERT_TRUE(stored);
  std::vector<std::string> left;
  for (const auto& f : stored->findings) left.push_back(f.id);
  EXPECT_EQ(left, (std::vector<std::string>{f_docker.id, f_manual.id, f_other.id}));
  EXPECT_EQ(stored->totals, compute_totals(stored->findings));
  EXPECT_EQ(stored->totals.safe, 0u);
  EXPECT_EQ(stored->totals.reclaimable, 9000u + 13000u);
  EXPECT_GT(stored->disk.total, 0u);
  EXPECT_EQ(outcome["scan"], to_json(*stored));

  // One progress event per planned item and one at the end.
  std::vector<json> progress;
  for (const auto& e : harness.events())
    if (e.name == "clean-progress") progress.push_back(json::parse(e.payload));
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0], json::parse(R"({"done":0,"total":3,"title":"App one cache","finder":false})"));
  EXPECT_EQ(progress[1]["title"], "Docker images");
  EXPECT_EQ(progress[3], json::parse(R"({"done":3,"total":3,"title":"","finder":false})"));

  // The gate is free again for the next clean.
  EXPECT_FALSE(harness.state().busy_flag->load());
  const auto again = harness.call("clean", ids_arg({f_cache.id}));
  ASSERT_TRUE(again.ok) << again.body;
  EXPECT_EQ(json::parse(again.body)["report"]["skipped"][0]["reason"], "not in the last scan");
}

// A real scan of a fixture home, then the plan the page would show, then
// the clean of what it planned.
TEST(CleanCommand, CleansWhatARealScanFound) {
  test::TempHome h;
  const fs::path nodes = h / ".nvm/versions/node";
  for (const auto* v : {"v16.0.0", "v20.1.0"}) test::write_file(nodes / v / "bin/node", "node binary");
  test::ScopedEnv nvm_dir("NVM_DIR", std::nullopt);
  test::ScopedEnv nvm_bin("NVM_BIN", std::nullopt);
  test::ScopedEnv path("PATH", "/usr/bin:/bin");

  test::Harness harness;
  const auto scanned =
      harness.call("scan", R"({"options":{"days":90,"minMb":100,"largeMb":500,"roots":[],"only":["nvm"]}})");
  ASSERT_TRUE(scanned.ok) << scanned.body;
  std::vector<std::string> ids;
  const json report = json::parse(scanned.body);
  for (const auto& f : report["findings"]) ids.push_back(f["id"]);
  ASSERT_EQ(ids.size(), 2u) << scanned.body;

  const auto planned = harness.call("plan_clean", ids_arg(ids));
  ASSERT_TRUE(planned.ok) << planned.body;
  const json plan = json::parse(planned.body);
  EXPECT_EQ(plan["trashCount"], 2);
  EXPECT_TRUE(plan["skipped"].empty());

  const auto cleaned = harness.call("clean", ids_arg(ids));
  ASSERT_TRUE(cleaned.ok) << cleaned.body;
  const json outcome = json::parse(cleaned.body);
  EXPECT_EQ(outcome["report"]["freed"], plan["trashTotal"]);
  EXPECT_EQ(outcome["report"]["cleanedIds"], json(ids));
  EXPECT_TRUE(outcome["scan"]["findings"].empty());
  EXPECT_EQ(outcome["scan"]["totals"]["reclaimable"], 0);
  EXPECT_TRUE(harness.state().last_scan_report->copy()->findings.empty());

  const fs::path trash = h / ".local/share/Trash";
  for (const auto* v : {"v16.0.0", "v20.1.0"}) {
    EXPECT_FALSE(fs::exists(nodes / v));
    EXPECT_EQ(test::read_file(trash / "files" / v / "bin/node"), "node binary");
    const auto info = parse_trash_info(test::read_file(trash / "info" / (std::string(v) + ".trashinfo")));
    ASSERT_TRUE(info) << v;
    EXPECT_EQ(info->path, str(nodes / v));
  }
  int progress = 0;
  for (const auto& e : harness.events()) progress += e.name == "clean-progress";
  EXPECT_EQ(progress, 3);
}

// The scan's own finding for the Trash grows with what a clean moved into
// it, so that the page never shows the size from before the clean.
TEST(CleanCommand, TheTrashFindingFollowsWhatWentIntoTheTrash) {
  test::TempHome h;
  const fs::path trash = h / ".local/share/Trash";
  test::write_file(trash / "files/old.txt", "old");
  const auto cache = test::write_file(h / ".cache/app-two/blob", std::string(64 * 1024, 'x'));
  auto f_cache = test::trash_finding("App two cache", {str(cache.parent_path())}, 64 * 1024);
  auto f_trash = test::manual_finding("Trash", str(trash), 3);
  ScanReport scan;
  scan.home = str(h.home());
  scan.findings = {f_cache, f_trash};
  scan.totals = compute_totals(scan.findings);

  test::Harness harness;
  harness.state().last_scan_report->replace(scan);
  const auto answer = harness.call("clean", ids_arg({f_cache.id}));
  ASSERT_TRUE(answer.ok) << answer.body;
  const json outcome = json::parse(answer.body);
  ASSERT_EQ(outcome["scan"]["findings"].size(), 1u);
  const uint64_t measured = path_size(str(trash), never_cancelled());
  EXPECT_GE(measured, 64u * 1024);
  EXPECT_EQ(outcome["scan"]["findings"][0]["size"], measured);
  EXPECT_EQ(harness.state().last_scan_report->copy()->findings.at(0).size, measured);
}

// A clean on a full disk: the Trash takes none of a cache folder's files,
// each of which says so in the same way, and the answer tells whether the
// Trash holds anything, so that the page offers to empty it only when
// that wins space back. The Trash never used before holds nothing; one
// holding an earlier item does. (A clean that used no Trash did not look.)
TEST(CleanCommand, AFullDiskTellsWhetherTheTrashHoldsAnythingToEmpty) {
  struct Case {
    const char* label;
    bool earlier_item;
    bool holds;
  } cases[] = {{"a Trash never used", false, false}, {"a Trash holding an earlier item", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome h;
    if (c.earlier_item) {
      test::write_file(h / ".local/share/Trash/files/old.txt", "old");
      test::write_file(h / ".local/share/Trash/info/old.txt.trashinfo",
                       "[Trash Info]\nPath=/u/old.txt\nDeletionDate=2024-01-02T03:04:05\n");
    }
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i)
      files.push_back(str(test::write_file(h / ".cache/app" / ("blob-" + std::to_string(i)), "cached")));
    auto f_cache = test::trash_finding("App cache", files, 30 * 4096);
    auto f_cmd = test::cmd_finding("Nothing to run", {}, 1000);
    ScanReport scan;
    scan.home = str(h.home());
    scan.findings = {f_cache, f_cmd};
    scan.totals = compute_totals(scan.findings);
    StoredScan stored(scan);
    // The disk has no room for the record of anything put into the Trash.
    // The home Trash is the one looked at: the volumes' own Trash folders
    // hold what other programs of this machine put there.
    TrashSys full = test::trash_sys_making_no_file(ENOSPC);
    full.mount_points = [] { return std::vector<MountEntry>{}; };
    CleanRunSettings settings;
    settings.trash_sys = &full;
    auto cleaned = run_clean(stored, {f_cache.id}, [](const CleanProgress&) {}, settings);
    ASSERT_TRUE(std::holds_alternative<CleanOutcome>(cleaned));
    const CleanReport& report = std::get<CleanOutcome>(cleaned).report;
    for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
    ASSERT_EQ(report.failures.size(), files.size());
    for (const auto& failure : report.failures) {
      EXPECT_EQ(failure.kind, FailureKind::DiskFull);
      EXPECT_EQ(failure.error, report.failures[0].error);
    }
    EXPECT_EQ(report.trash_holds_items, c.holds);
    EXPECT_EQ(to_json(report)["trashHoldsItems"], c.holds);

    auto commands_only = run_clean(stored, {f_cmd.id}, [](const CleanProgress&) {}, settings);
    ASSERT_TRUE(std::holds_alternative<CleanOutcome>(commands_only));
    EXPECT_EQ(to_json(std::get<CleanOutcome>(commands_only).report)["trashHoldsItems"], nullptr);
  }
}

TEST(CleanCommand, ABusyGateRejectsTheCleanAndTouchesNothing) {
  test::TempHome h;
  const auto file = test::write_file(h / "junk/x", "x");
  auto f = test::trash_finding("Junk", {str(file.parent_path())}, 1);
  ScanReport scan;
  scan.findings = {f};
  test::Harness harness;
  harness.state().last_scan_report->replace(scan);
  harness.state().busy_flag->store(true);
  EXPECT_TRUE(test::IsRejection(harness.call("clean", ids_arg({f.id})), "busy"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(harness.state().last_scan_report->copy()->findings.size(), 1u);
}

// The window closing while npm's own cleaning command runs: the core tells
// the window how many seconds npm is still given, counted down from when
// its grace began, and stopping it at once interrupts npm's whole group
// (its helper handles the interrupt); the clean then begins nothing more.
TEST(CleanCommand, AToolGivenTimeAtTheWindowsEndCountsDownAndCanBeStoppedAtOnce) {
  test::TempHome h;
  test::TempDir bin;
  const fs::path ready = bin / "helper.pid";
  const fs::path told = bin / "helper-interrupted";
  test::write_script(bin / "npm", "#!/bin/sh\n"
                                  "sh -c 'trap \"touch \\\"$2\\\"; exit 0\" INT; echo $$ > \"$1.new\"; "
                                  "mv \"$1.new\" \"$1\"; while :; do sleep 1; done' helper '" +
                                      str(ready) + "' '" + str(told) + "'\necho after\n");
  test::ScopedEnv path("PATH", str(bin.path()) + ":/usr/bin:/bin");
  const auto cache = test::write_file(h / ".gradle/caches/blob", "cached");
  auto f_npm = test::cmd_finding("npm cache", {{"npm", "cache", "clean", "--force"}}, 2000);
  auto f_gradle = test::trash_finding("Gradle caches", {str(cache.parent_path())}, 3000);
  ScanReport scan;
  scan.home = str(h.home());
  scan.findings = {f_npm, f_gradle};
  scan.totals = compute_totals(scan.findings);
  CommandDeps deps = default_command_deps();
  deps.tool_stop_grace = std::chrono::hours(1);
  test::Harness harness(deps);
  harness.state().last_scan_report->replace(scan);

  auto clean = harness.start("clean", ids_arg({f_npm.id, f_gradle.id}));
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(ready); }));
  const pid_t helper = static_cast<pid_t>(std::stol(test::read_file(ready)));
  // Nothing is given time before the window closes.
  EXPECT_EQ(harness.work().tool_wait(), std::nullopt);
  harness.work().stop_work();
  ASSERT_TRUE(test::wait_until([&] { return harness.work().tool_wait().has_value(); }));
  const auto first = harness.work().tool_wait();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->interrupted);
  EXPECT_LE(first->left, std::chrono::hours(1));
  EXPECT_GT(first->left, std::chrono::minutes(50));
  // Counted down as time goes.
  EXPECT_TRUE(test::wait_until([&] {
    const auto now = harness.work().tool_wait();
    return now && now->left < first->left;
  }));
  EXPECT_FALSE(fs::exists(told));

  harness.work().interrupt_tool();
  const auto answered = test::Harness::wait(clean);
  ASSERT_TRUE(answered.answer.ok) << answered.answer.body;
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(told); })) << "npm's helper never got the interrupt";
  if (!test::wait_until([&] { return ::kill(helper, 0) != 0; })) ::kill(helper, SIGKILL);
  EXPECT_EQ(harness.work().tool_wait(), std::nullopt);
  const json report = json::parse(answered.answer.body)["report"];
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_TRUE(report["failures"][0]["error"].get<std::string>().starts_with("npm cache clean --force: command exited"))
      << report["failures"][0]["error"];
  EXPECT_EQ(report["skipped"].back()["reason"], std::string(kNotBegunClosing));
  EXPECT_TRUE(fs::exists(cache));
}

}  // namespace
}  // namespace clarn
