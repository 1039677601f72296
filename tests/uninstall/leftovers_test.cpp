// Removing stored leftovers: the places and folders that allow an item,
// what this platform's job allows (nothing), and the stored leftovers and
// scan afterwards.
#include <gtest/gtest.h>

#include "uninstall/leftovers.h"
#include "uninstall_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::item_at;
using test::str;

// Returns a copy with only the reason changed, since item_at leaves the reason at its default.
UninstallItem with_reason(UninstallItem item, ItemReason reason) {
  item.reason = reason;
  return item;
}

TEST(Leftovers, PlacesNameFoldersAndInstallFolders) {
  test::UninstallHome h;
  for (const char* rel : {"Caches/com.x/data", "Application Support/Tool/settings.json", "Caches/a/b/c",
                          "Caches/a/b/d"})
    test::write_file(h.library() / rel, "x");
  test::write_file(h / "opt/tool/bin", "x");
  test::write_file(h / "opt/other/bin", "x");
  const std::vector<fs::path> places = {h.library() / "Caches", h.library() / "Application Support",
                                        h / "not-there"};

  // Only existing paths survive, canonicalised, so "not-there" and "gone" are dropped. Of the two
  // item folders, only Application Support/Tool is kept.
  const LeftoverPlaces resolved = resolve_leftover_paths(
      places, {str(h.library() / "Application Support/Tool"), str(h.library() / "Caches/a/b"), str(h / "gone")},
      {str(h / "opt/tool")});
  EXPECT_EQ(resolved.places, (std::vector<fs::path>{fs::canonical(h.library() / "Caches"),
                                                    fs::canonical(h.library() / "Application Support")}));
  EXPECT_EQ(resolved.item_folders, std::vector<fs::path>{fs::canonical(h.library() / "Application Support/Tool")});
  EXPECT_EQ(resolved.exact_paths, std::vector<fs::path>{fs::canonical(h / "opt/tool")});

  const std::vector<UninstallItem> items = {
      with_reason(item_at("a", str(h.library() / "Caches/com.x"), "Caches", 10), ItemReason::BundleId),
      with_reason(item_at("a", str(h.library() / "Application Support/Tool/settings.json"), "Application Support", 20),
                  ItemReason::Name),
      with_reason(item_at("a", str(h.library() / "Caches/a/b/c"), "Caches", 30), ItemReason::Name),
      with_reason(item_at("a", str(h / "opt/tool"), "", 40), ItemReason::InstallFolder),
      with_reason(item_at("a", str(h / "opt/other"), "", 50), ItemReason::InstallFolder),
  };
  // Install folders are accepted only when this check returns true, so opt/other is refused.
  const InstallFolderCheck only_tool = [&](const std::string& p) { return p == str(h / "opt/tool"); };
  test::ProgressLog log;
  // Traced: com.x lies directly in Caches, settings.json is inside the kept item folder, and
  // opt/tool passes the check. All three are trashed. Caches/a/b/c is not covered by any kept
  // folder, so it is skipped. freed sums only the moved items' sizes: 10 + 20 + 40.
  const LeftoversResult r = remove_leftovers(items, places, only_tool, log.callback(), h.guard());

  EXPECT_EQ(h.trashed(), (std::vector<std::string>{"com.x", "settings.json", "tool"}));
  EXPECT_EQ(r.handled_ids, (std::vector<std::string>{items[0].id, items[1].id, items[3].id}));
  EXPECT_EQ(r.report.freed, 10u + 20u + 40u);
  const std::string app_data = "not in a folder where apps keep their data";
  EXPECT_EQ(r.report.skipped_items, (std::vector<SkippedItem>{{items[2].id, "c", items[2].path, app_data},
                                                              {items[4].id, "other", items[4].path, app_data}}));
  EXPECT_TRUE(r.report.failures.empty());
  EXPECT_TRUE(r.report.removed.empty() && r.report.skipped_apps.empty() && r.report.trash_ids.empty());
  // There is one event per moved item, each carrying its index, the total of 5 and its last name.
  // A closing event follows with an empty name and a count of 3.
  const std::vector<UninstallProgress> want = {
      {0, 5, "com.x", false, std::nullopt, std::nullopt},
      {1, 5, "settings.json", false, std::nullopt, std::nullopt},
      {2, 5, "tool", false, std::nullopt, std::nullopt},
      {3, 5, "", false, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(log.events, want);
}

// Nothing is trashed. Five items are each skipped with their own reason. The missing sixth item
// gets no reason.
TEST(Leftovers, ThisPlatformsJobMovesNothingAndKeepsThem) {
  test::UninstallHome h;
  for (const char* rel : {"Caches/Safari", "Caches/com.x"}) fs::create_directories(h.library() / rel);
  const std::vector<UninstallItem> items = {
      item_at("a", str(h.library() / "Caches/Safari"), "Caches"),
      item_at("a", "Library/Caches/com.x", "Caches"),
      item_at("a", str(h.library() / "Caches/../Caches/com.x"), "Caches"),
      item_at("a", "/", "Caches"),
      with_reason(item_at("a", str(h.library() / "Caches/com.x"), "Caches"), ItemReason::InstallFolder),
      item_at("a", str(h.library() / "Caches/missing"), "Caches"),
  };
  SharedUninstallState state;
  UninstallState seeded;
  seeded.stored_leftovers = items;
  seeded.listed_apps = {test::listed_app("x", "X", "/Applications/X.app")};
  seeded.full_access = false;
  state.replace(seeded);
  ScanReport stored;
  stored.findings = {new_finding("caches", "cache", {"C", "vi"}, 5, Risk::Safe, {"", ""},
                                 str(h.library() / "Caches/com.x"), std::nullopt, TrashAction{{"/x"}})};
  // The stored findings below are expected back unchanged in the outcome's scan.
  stored.totals = RiskTotals{1, 2, 3, 4, 5};  // stale: worked out again
  StoredScan scan(stored);

  test::ProgressLog log;
  const UninstallOutcome out =
      uninstall_leftovers_worker(items, state, scan, log.callback(), h.places(), h.guard());
  EXPECT_TRUE(h.trashed().empty());
  std::vector<std::string> reasons;
  for (const auto& s : out.report.skipped_items) reasons.push_back(s.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"Apple's own data", "not an absolute path", "path contains '..'",
                                               "a filesystem root", "not in a folder where apps keep their data"}));
  EXPECT_EQ(out.report.freed, 0u);
  // Only the closing event is sent, with 0 handled out of 6.
  EXPECT_EQ(log.events, (std::vector<UninstallProgress>{{0, 6, "", false, std::nullopt, std::nullopt}}));
  // Nothing was moved, so the stored leftovers are left exactly as seeded.
  EXPECT_EQ(state.copy().stored_leftovers, items);
  // The listing is rebuilt from the seeded state and keeps full_access false.
  EXPECT_EQ(out.listing, (AppListing{true, false, seeded.listed_apps}));
  ASSERT_TRUE(out.scan);
  EXPECT_EQ(out.scan->findings, stored.findings);
  EXPECT_EQ(out.scan->totals, compute_totals(stored.findings));
}

}  // namespace
}  // namespace clarn
