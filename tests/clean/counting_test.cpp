// Every byte counted once and every outcome told, over fixture homes: the
// plan's totals, what a clean says it freed (checked against what the Trash
// really received, measured by du), and what it says it left alone.
#include <gtest/gtest.h>

#include "../commands/dispatch_harness.h"
#include "clean/clean_job.h"
#include "clean/execute.h"
#include "clean_fixture.h"
#include "du.h"
#include "scan/driver.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::str;

constexpr uint64_t kMiB = 1024 * 1024;

using test::du_total;

fs::path trash_files(const test::TempHome& h) { return h / ".local/share/Trash/files"; }

std::vector<fs::path> trashed(const test::TempHome& h) {
  std::vector<fs::path> out;
  if (fs::exists(trash_files(h)))
    for (const auto& e : fs::directory_iterator(trash_files(h))) out.push_back(e.path());
  return out;
}

// What the Trash received: its entries as du measures them.
uint64_t trash_received(const test::TempHome& h) { return du_total(trashed(h)); }

CleanReport clean(const CleanPlan& plan, const PathChecker& checker) {
  return execute_clean_plan(plan, checker, [](const CleanProgress&) {});
}

Finding trash_at(const std::string& scanner, const std::string& title, const fs::path& path, Risk risk) {
  return new_finding(scanner, scanner, {title, title}, du_total({path}), risk, {"", ""}, str(path), std::nullopt,
                     TrashAction{{str(path)}});
}

std::vector<std::string> ids_of(const std::vector<Finding>& findings) {
  std::vector<std::string> ids;
  for (const auto& f : findings) ids.push_back(f.id);
  return ids;
}

// Two findings over one place, and findings nested in others, chosen in
// either order: the plan counts each byte once and the clean reports as
// freed exactly what the Trash received.
TEST(CountedOnce, OverlappingFindingsPlanAndFreeEachByteOnce) {
  struct Case {
    const char* name;
    // Paths (under the home) of the findings, in the order chosen.
    std::vector<const char*> chosen;
    // The disjoint places that hold all their bytes.
    std::vector<const char*> union_of;
  };
  const std::vector<Case> cases = {
      {"the same file twice", {"Downloads/disk.iso", "Downloads/disk.iso"}, {"Downloads/disk.iso"}},
      {"a folder, then a file inside it", {"Downloads/old", "Downloads/old/film.mkv"}, {"Downloads/old"}},
      {"a file, then the folder holding it", {"Downloads/old/film.mkv", "Downloads/old"}, {"Downloads/old"}},
      {"two files, then their folder, and one apart",
       {"Downloads/old/film.mkv", "Downloads/old/sub/game.bin", "Downloads/old", "Downloads/disk.iso"},
       {"Downloads/old", "Downloads/disk.iso"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    test::make_allocated_file(h / "Downloads/disk.iso", 3 * kMiB);
    test::make_allocated_file(h / "Downloads/old/film.mkv", 2 * kMiB);
    test::make_allocated_file(h / "Downloads/old/sub/game.bin", 1 * kMiB);
    test::make_allocated_file(h / "Downloads/old/notes.bin", 1 * kMiB);
    std::vector<Finding> findings;
    for (size_t i = 0; i < c.chosen.size(); ++i)
      findings.push_back(trash_at(i % 2 ? "large" : "downloads", "item " + std::to_string(i), h / c.chosen[i],
                                  i % 2 ? Risk::Careful : Risk::Review));
    std::vector<fs::path> union_paths;
    for (const char* p : c.union_of) union_paths.push_back(h / p);
    const uint64_t on_disk = du_total(union_paths);

    EXPECT_EQ(compute_totals(findings).reclaimable, on_disk);
    const RiskTotals t = compute_totals(findings);
    EXPECT_EQ(t.safe + t.review + t.careful + t.info, on_disk);

    const auto checker = test::fixture_checker(h);
    const CleanPlan plan = build_clean_plan(findings, ids_of(findings), checker);
    EXPECT_EQ(plan.items.size(), findings.size());
    EXPECT_EQ(plan.trash_total, on_disk);
    EXPECT_EQ(plan.total, on_disk);
    EXPECT_EQ(plan.trash_count, findings.size());

    const CleanReport report = clean(plan, checker);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_TRUE(report.skipped.empty()) << report.skipped.front().reason;
    EXPECT_EQ(report.freed, trash_received(h));
    EXPECT_EQ(report.freed, on_disk);
    // A finding that went along with a folder this clean moved is done too.
    EXPECT_EQ(report.cleaned_ids, ids_of(findings));
    for (const char* p : c.chosen) EXPECT_FALSE(fs::exists(h / p)) << p;
  }
}

// A path removed after the scan: named under skipped, whether it went before
// planning or between planning and cleaning; nothing counted freed, and the
// finding leaves the stored scan with the cleaned ones.
TEST(CountedOnce, AVanishedPathIsToldAndNotFreed) {
  test::TempHome h;
  const auto kept = test::make_allocated_file(h / "Downloads/keep.iso", 2 * kMiB);
  const auto early = test::make_allocated_file(h / "Downloads/early.iso", 1 * kMiB);
  const auto late = test::make_allocated_file(h / "Downloads/late.iso", 1 * kMiB);
  const std::vector<Finding> findings = {trash_at("downloads", "keep.iso", kept, Risk::Review),
                                         trash_at("downloads", "early.iso", early, Risk::Review),
                                         trash_at("downloads", "late.iso", late, Risk::Review)};
  const auto checker = test::fixture_checker(h);

  fs::remove(early);
  const CleanPlan plan = build_clean_plan(findings, ids_of(findings), checker);
  ASSERT_EQ(plan.items.size(), 2u);
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0], (SkippedItem{findings[1].id, "early.iso", str(early), "no longer exists"}));
  EXPECT_EQ(plan.gone_ids, std::vector<std::string>{findings[1].id});
  EXPECT_EQ(dump_compact(to_json(plan)).find("gone"), std::string::npos) << "an internal list reached the page";

  fs::remove(late);
  const CleanReport report = clean(plan, checker);
  EXPECT_EQ(report.freed, trash_received(h));
  EXPECT_EQ(report.freed, du_total({trash_files(h) / "keep.iso"}));
  EXPECT_EQ(report.cleaned_ids, std::vector<std::string>{findings[0].id});
  ASSERT_EQ(report.skipped.size(), 2u);
  EXPECT_EQ(report.skipped[0].title, "early.iso");
  EXPECT_EQ(report.skipped[1], (SkippedItem{findings[2].id, "late.iso", str(late), "no longer exists"}));
  EXPECT_EQ(report.gone_ids, (std::vector<std::string>{findings[1].id, findings[2].id}));
  EXPECT_TRUE(report.failures.empty());

  // Through the command: the vanished finding leaves the list and the totals.
  test::TempHome h2;
  const auto there = test::make_allocated_file(h2 / "Downloads/there.iso", 2 * kMiB);
  const auto gone = test::make_allocated_file(h2 / "Downloads/gone.iso", 1 * kMiB);
  const auto other = test::make_allocated_file(h2 / "Downloads/other.iso", 1 * kMiB);
  ScanReport scan;
  scan.home = str(h2.home());
  scan.findings = {trash_at("downloads", "there.iso", there, Risk::Review),
                   trash_at("downloads", "gone.iso", gone, Risk::Review),
                   trash_at("downloads", "other.iso", other, Risk::Review)};
  scan.totals = compute_totals(scan.findings);
  test::Harness harness;
  harness.state().last_scan_report->replace(scan);
  fs::remove(gone);
  json args = json::object();
  args["ids"] = {scan.findings[0].id, scan.findings[1].id};
  const auto answer = harness.call("clean", dump_compact(args));
  ASSERT_TRUE(answer.ok) << answer.body;
  const json outcome = json::parse(answer.body);
  EXPECT_EQ(outcome["report"]["freed"], trash_received(h2));
  EXPECT_EQ(outcome["report"]["skipped"],
            json::parse(R"([{"id":")" + scan.findings[1].id + R"(","title":"gone.iso","path":")" + str(gone) +
                        R"(","reason":"no longer exists"}])"));
  ASSERT_EQ(outcome["scan"]["findings"].size(), 1u);
  EXPECT_EQ(outcome["scan"]["findings"][0]["id"], scan.findings[2].id);
  EXPECT_EQ(outcome["scan"]["totals"]["reclaimable"], du_total({other}));
}

// A legacy-encoded name: the finding shows it with U+FFFD but keeps its real
// bytes, so planning and cleaning by id reach the very file.
TEST(CountedOnce, ANameThatIsNotValidTextIsCleanedByItsRealBytes) {
  test::TempHome h;
  const auto legacy = test::make_allocated_file(h / "Downloads/b\xe1o c\xe1o.zip", 11 * kMiB);
  // Another name that reads the same once made text: a separate finding.
  const auto twin = test::make_allocated_file(h / "Downloads/b\xe2o c\xe2o.zip", 11 * kMiB);
  test::set_mtime(legacy, 1'000'000'000);
  test::set_mtime(twin, 1'000'000'000);

  ScanOptions options;
  options.only = {"downloads", "large"};
  options.large_mb = 10;
  const auto scan = run_scan(options, nullptr, {});
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->findings.size(), 2u) << serialize_scan_report(*scan);
  std::vector<std::string> paths;
  for (const auto& f : scan->findings) {
    EXPECT_EQ(f.scanner, "downloads");
    paths.push_back(*f.path);
    EXPECT_EQ(std::get<TrashAction>(f.action).paths, std::vector<std::string>{*f.path});
    EXPECT_EQ(to_json(f)["path"], str(h / "Downloads/b\xef\xbf\xbdo c\xef\xbf\xbdo.zip"));
    EXPECT_EQ(f.title.en, "b\xef\xbf\xbdo c\xef\xbf\xbdo.zip");
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{str(legacy), str(twin)}));
  EXPECT_NE(scan->findings[0].id, scan->findings[1].id);
  EXPECT_EQ(scan->totals.reclaimable, du_total({legacy, twin}));

  const Finding& chosen = *std::find_if(scan->findings.begin(), scan->findings.end(),
                                        [&](const Finding& f) { return *f.path == str(legacy); });
  const auto checker = test::fixture_checker(h);
  const CleanPlan plan = build_clean_plan(scan->findings, {chosen.id}, checker);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_TRUE(plan.skipped.empty());
  const CleanReport report = clean(plan, checker);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.cleaned_ids, std::vector<std::string>{chosen.id});
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(twin));
  EXPECT_TRUE(fs::exists(trash_files(h) / legacy.filename()));
  EXPECT_EQ(report.freed, trash_received(h));
}

// A folder whose entries go while the folder stays counts what moved, not
// the folder's own block; when nothing moves, nothing is freed.
TEST(CountedOnce, AFolderContentsActionCountsWhatMoved) {
  test::TempHome h;
  const fs::path folder = h / ".cache/tool";
  test::make_allocated_file(folder / "a.bin", 2 * kMiB);
  test::make_allocated_file(folder / "b/c.bin", 1 * kMiB);
  const uint64_t whole = du_total({folder});
  const Finding f = new_finding("caches", "app_caches", {"~/.cache/tool", "~/.cache/tool"}, whole, Risk::Safe,
                                {"", ""}, str(folder), std::nullopt,
                                TrashAction{{str(folder / "a.bin"), str(folder / "b")}});
  const auto checker = test::fixture_checker(h);
  const CleanReport report = clean(build_clean_plan({f}, {f.id}, checker), checker);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.cleaned_ids, std::vector<std::string>{f.id});
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(report.freed, trash_received(h));
  EXPECT_LT(report.freed, whole) << "the folder that stays was counted";
}

}  // namespace
}  // namespace clarn
