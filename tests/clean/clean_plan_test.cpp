// Planning a clean over findings of a fixture home.
#include <gtest/gtest.h>

#include "../commands/dispatch_harness.h"
#include "clean/plan.h"
#include "clean_fixture.h"
#include "size.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::str;

// Keys come back in the object's own iteration order, so the check on to_json's field order below
// holds only if json keeps keys in the order they were inserted.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Selection follows the ids list, not the findings list: each known id yields one item at its
// first mention, repeats are dropped, and each unknown id is skipped once.
TEST(CleanPlan, IdsAreTakenOnceInOrderAndUnknownOnesAreSkipped) {
  test::TempHome h;
  auto a = test::trash_finding("A cache", {str(test::write_file(h / "a/x", "x"))}, 4096);
  auto b = test::cmd_finding("Docker images", {{"docker", "image", "prune", "-f"}}, 1000);
  // A second finding with a's id: the first one is used.
  auto a2 = a;
  // The copy keeps a's id, so only its English title tells it apart; the check inside the loop
  // fails if planning ever picks this later duplicate.
  a2.title.en = "Shadow";
  const std::vector<Finding> findings = {a, b, a2};

  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> item_ids;
    std::vector<std::string> skipped_ids;
  } cases[] = {
      {{}, {}, {}},
      {{a.id, a.id, a.id}, {a.id}, {}},
      {{b.id, "nope", a.id, "nope", b.id}, {b.id, a.id}, {"nope"}},
  };
  for (const auto& c : cases) {
    const CleanPlan plan = build_clean_plan(findings, c.ids, test::fixture_checker(h));
    std::vector<std::string> item_ids, skipped_ids;
    for (const auto& i : plan.items) item_ids.push_back(i.id);
    for (const auto& s : plan.skipped) skipped_ids.push_back(s.id);
    EXPECT_EQ(item_ids, c.item_ids);
    EXPECT_EQ(skipped_ids, c.skipped_ids);
    for (const auto& i : plan.items) EXPECT_NE(i.finding.title.en, "Shadow");
    // The four totals are unsigned, so their sum is zero only when each one is zero.
    if (c.ids.empty()) {
      EXPECT_TRUE(plan.commands.empty());
      EXPECT_EQ(plan.total + plan.trash_total + plan.command_total + plan.trash_count, 0u);
    }
  }
  const CleanPlan plan = build_clean_plan(findings, {"nope"}, test::fixture_checker(h));
  ASSERT_EQ(plan.skipped.size(), 1u);
  // An unknown id has no finding to take a title from, so the id stands in as the title and the
  // path is null.
  EXPECT_EQ(plan.skipped[0], (SkippedItem{"nope", "nope", std::nullopt, "not in the last scan"}));
}

TEST(CleanPlan, RefusedAndVanishedPathsOfATrashFinding) {
  test::TempHome h;
  const auto kept = test::make_allocated_file(h / "proj/build/out.bin", 256 * 1024);
  const auto gone = h / "proj/dist";
  const auto protected_folder = h / "Documents";
  fs::create_directories(protected_folder);
  // The scan's 50'000'000 is deliberately far from the real size, so a reused scan size would show
  // up in the size check.
  auto mixed = test::trash_finding("Build output", {str(kept.parent_path()), str(gone), str(protected_folder)},
                                   50'000'000);
  auto all_gone = test::trash_finding("Old logs", {str(h / "logs/a"), str(h / "logs/b")}, 7000);
  auto no_paths = test::trash_finding("Nothing", {}, 10);

  const CleanPlan plan =
      build_clean_plan({mixed, all_gone, no_paths}, {mixed.id, all_gone.id, no_paths.id}, test::fixture_checker(h));

  // The path-less finding leaves neither an item nor a skipped entry, which is why skipped holds
  // two entries, not three.
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].paths, std::vector<std::string>{str(kept.parent_path())});
  EXPECT_FALSE(plan.items[0].estimate);
  // Part of the finding stays behind: the item is what will go, measured now.
  EXPECT_EQ(plan.items[0].size, path_size(kept.parent_path(), never_cancelled()));
  EXPECT_GE(plan.items[0].size, 256u * 1024);
  // One vanished path of several needs no word; a finding that vanished
  // whole is named, never dropped in silence.
  ASSERT_EQ(plan.skipped.size(), 2u);
  // The protected folder is reported under the finding that listed it; mixed's vanished dist path
  // is not reported at all.
  EXPECT_EQ(plan.skipped[0], (SkippedItem{mixed.id, "Build output", str(protected_folder), "protected folder"}));
  EXPECT_EQ(plan.skipped[1], (SkippedItem{all_gone.id, "Old logs", str(h / "logs/a"), "no longer exists"}));
  // gone_ids holds only findings that vanished entirely, so a partly vanished one such as mixed is
  // not in it.
  EXPECT_EQ(plan.gone_ids, std::vector<std::string>{all_gone.id});
  EXPECT_EQ(plan.trash_total, plan.items[0].size);
  EXPECT_EQ(plan.trash_count, 1u);
  EXPECT_EQ(plan.total, plan.items[0].size);
}

TEST(CleanPlan, CommandAndManualFindings) {
  test::TempHome h;
  const auto whole = test::write_file(h / ".cache/app/blob", "x");
  auto trash = test::trash_finding("App cache", {str(whole.parent_path())}, 3000);
  auto cmd = test::cmd_finding("Docker", {{"docker", "image", "prune", "-a"}, {"docker", "builder", "prune", "two words"}},
                               9000);
  auto manual = test::manual_finding("Phone backup", str(h / "backup"), 5000);
  auto manual_no_path = test::manual_finding("Somewhere", std::nullopt, 6000);

  const CleanPlan plan = build_clean_plan({trash, cmd, manual, manual_no_path},
                                          {manual.id, cmd.id, trash.id, manual_no_path.id}, test::fixture_checker(h));

  ASSERT_EQ(plan.items.size(), 2u);
  // Items keep the order of the ids, and the manual findings between them leave no gap, so the
  // command comes first here.
  EXPECT_EQ(plan.items[0].id, cmd.id);
  // A command's size cannot be measured before it runs, so it keeps the scan's figure and is
  // marked as an estimate.
  EXPECT_TRUE(plan.items[0].estimate);
  EXPECT_TRUE(plan.items[0].paths.empty());
  EXPECT_EQ(plan.items[0].size, 9000u);
  // Every path kept: the scan's size is reused.
  EXPECT_EQ(plan.items[1].size, 3000u);
  ASSERT_EQ(plan.commands.size(), 1u);
  // Each argument vector becomes one shell-like line; an argument containing a space is wrapped in
  // double quotes.
  EXPECT_EQ(plan.commands[0].lines,
            (std::vector<std::string>{"docker image prune -a", "docker builder prune \"two words\""}));
  EXPECT_EQ(plan.commands[0].effect.en, "frees space");
  // Manual findings are never executed; they go to skipped with "manual: " followed by the English
  // instruction.
  EXPECT_EQ(plan.skipped,
            (std::vector<SkippedItem>{{manual.id, "Phone backup", str(h / "backup"), "manual: Remove it in the app"},
                                      {manual_no_path.id, "Somewhere", std::nullopt, "manual: Remove it in the app"}}));
  EXPECT_EQ(plan.command_total, 9000u);
  EXPECT_EQ(plan.trash_total, 3000u);
  // 9000 from the command plus 3000 from the trash item.
  EXPECT_EQ(plan.total, 12000u);
  EXPECT_EQ(plan.trash_count, 1u);

  const json j = to_json(plan);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"items", "total", "trashTotal", "commandTotal", "commands",
                                                   "skipped", "trashCount"}));
  EXPECT_EQ(keys_of(j["items"][0]), (std::vector<std::string>{"id", "finding", "paths", "size", "estimate"}));
  EXPECT_EQ(keys_of(j["commands"][0]), (std::vector<std::string>{"id", "title", "lines", "effect", "size"}));
  EXPECT_EQ(dump_compact(j["skipped"][1]),
            R"({"id":")" + manual_no_path.id + R"(","title":"Somewhere","path":null,"reason":"manual: Remove it in the app"})");
  EXPECT_EQ(j["items"][1]["finding"], to_json(trash));
}

TEST(CleanPlan, ALinkIsPlannedAsWritten) {
  test::TempHome h;
  fs::create_directories(h / "real/cache");
  // The link is planned as written and not resolved to real/cache, so the clean acts on the link
  // and not on its target.
  fs::create_directory_symlink(h / "real/cache", h / "cache-link");
  auto f = test::trash_finding("Linked cache", {str(h / "cache-link")}, 100);
  const CleanPlan plan = build_clean_plan({f}, {f.id}, test::fixture_checker(h));
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].paths, std::vector<std::string>{str(h / "cache-link")});
}

TEST(PlanCleanCommand, PlansFromTheStoredScan) {
  test::TempHome h;
  test::Harness harness;
  // Before any scan is stored, the command rejects the request outright, even when the id list is
  // empty.
  EXPECT_TRUE(test::IsRejection(harness.call("plan_clean", R"({"ids":[]})"), "no scan yet"));

  auto f = test::trash_finding("App cache", {str(test::write_file(h / "c/x", "x"))}, 777);
  ScanReport scan;
  scan.findings = {f};
  harness.state().last_scan_report->replace(scan);
  const auto answer = harness.call("plan_clean", R"({"ids":[")" + f.id + R"(","zz"]})");
  ASSERT_TRUE(answer.ok) << answer.body;
  const json plan = json::parse(answer.body);
  EXPECT_EQ(plan["items"][0]["id"], f.id);
  // The path is still intact at planning time, so the scan's 777 is reused instead of the few
  // bytes on disk.
  EXPECT_EQ(plan["trashTotal"], 777);
  EXPECT_EQ(plan["skipped"][0]["reason"], "not in the last scan");
  // Planning changes nothing on disk or in the stored scan.
  EXPECT_TRUE(fs::exists(h / "c/x"));
  // The call reads the stored scan but leaves it untouched; the unknown id "zz" removes nothing
  // from it.
  EXPECT_EQ(harness.state().last_scan_report->copy()->findings.size(), 1u);
}

}  // namespace
}  // namespace clarn
