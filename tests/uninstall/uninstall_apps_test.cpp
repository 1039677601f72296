// Uninstalling chosen apps over a fixture home: the request resolved from
// seeded state, the two removal passes into the fixture Trash, the per-app
// report, the Trash entries found again, and the stored listing and scan
// brought up to date.
#include <gtest/gtest.h>

#include "size.h"
#include "uninstall/trash_match.h"
#include "uninstall_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::app_item_at;
using test::item_at;
using test::listed_app;
using test::str;

// One listed app with its bundle and data items in the fixture home.
struct FixtureApp {
  InstalledApp app;
  std::vector<UninstallItem> preview;
  UninstallItem& item(size_t i) { return preview[i]; }
};

FixtureApp make_app(const test::UninstallHome& h, const std::string& name) {
  FixtureApp a;
  const fs::path bundle = h / ("Applications/" + name + ".app");
  test::write_file(bundle / "Contents/bin", "bin");
  a.app = listed_app("id-" + name, name, str(bundle));
  a.preview.push_back(app_item_at(a.app.id, str(bundle), 100));
  return a;
}

// Adds a data item at `rel` under the Library, made as a folder with a file.
UninstallItem& add_item(const test::UninstallHome& h, FixtureApp& a, const std::string& rel, const std::string& place,
                        uint64_t size) {
  test::write_file(h.library() / rel / "data", "d");
  a.preview.push_back(item_at(a.app.id, str(h.library() / rel), place, size));
  return a.preview.back();
}

UninstallState seeded(const std::vector<FixtureApp>& apps) {
  UninstallState s;
  for (const auto& a : apps) {
    s.listed_apps.push_back(a.app);
    s.previews[a.app.id] = a.preview;
  }
  s.full_access = true;
  return s;
}

TEST(UninstallRequest, EachIdOnceInOneList) {
  test::UninstallHome h;
  FixtureApp tool = make_app(h, "Tool");
  add_item(h, tool, "Caches/com.tool", "Caches", 1);
  add_item(h, tool, "Logs/com.tool", "Logs", 1);
  FixtureApp other = make_app(h, "Other");
  add_item(h, other, "Caches/com.other", "Caches", 1);
  InstalledApp linked = listed_app("id-linked", "Linked", str(h / "Applications/Linked.app"));
  linked.link_target = "/opt/Linked.app";
  InstalledApp unpreviewed = listed_app("id-plain", "Plain", str(h / "Applications/Plain.app"));
  UninstallState state = seeded({tool, other});
  state.listed_apps.push_back(linked);
  state.listed_apps.push_back(unpreviewed);
  state.previews["id-plain"] = {item_at("id-plain", "/x", "Caches")};  // a preview without the app item

  const ResolvedRequest r = resolve_uninstall_request(
      state, {"ghost", "id-Tool", "id-linked", "ghost", "id-plain", "id-Tool"},
      {tool.item(2).id, other.item(1).id, "nope"});
  ASSERT_EQ(r.apps.size(), 1u);
  EXPECT_EQ(r.apps[0].app, tool.app);
  // The app item always, the others only when chosen; another app's chosen
  // item changes nothing.
  EXPECT_EQ(test::texts_of(r.apps[0].items, &UninstallItem::id),
            (std::vector<std::string>{tool.item(0).id, tool.item(2).id}));
  EXPECT_EQ(r.skipped, (std::vector<SkippedApp>{not_listed("ghost", "ghost"),
                                                {"id-linked", "Linked", SkipReason::Symlinked, "/opt/Linked.app", {}},
                                                not_listed("id-plain", "Plain")}));
  EXPECT_TRUE(resolve_uninstall_request(state, {}, {tool.item(1).id}).apps.empty());
}

TEST(UninstallApps, TwoPassesAReportPerAppAndTheStoredStateUpToDate) {
  test::UninstallHome h;
  FixtureApp tool = make_app(h, "Tool");
  tool.app.running = true;
  add_item(h, tool, "Application Support/com.tool.helper", "Application Support", 10);
  add_item(h, tool, "Caches/com.tool", "Caches", 20);
  add_item(h, tool, "Containers/com.tool.sandbox", "Containers", 30);
  add_item(h, tool, "Group Containers/group.tool", "Group Containers", 40);
  add_item(h, tool, "Logs/com.tool", "Logs", 50);  // not chosen: stays
  tool.item(1).system = true;
  tool.item(1).background = true;
  FixtureApp other = make_app(h, "Other");

  SharedUninstallState state;
  UninstallState s = seeded({tool, other});
  s.stored_leftovers = {item_at("x", "/leftover", "Caches")};
  s.app_index = std::make_shared<const AppIndex>(build_app_index({}, {}));
  state.replace(s);

  const Finding at_cache = new_finding("caches", "cache", {"Cache", "vi"}, 20, Risk::Safe, {"", ""},
                                       str(h.library() / "Caches/com.tool"), std::nullopt,
                                       TrashAction{{str(h.library() / "Caches/com.tool")}});
  const Finding at_log = new_finding("caches", "cache", {"Log", "vi"}, 50, Risk::Review, {"", ""},
                                     str(h.library() / "Logs/com.tool"), std::nullopt,
                                     TrashAction{{str(h.library() / "Logs/com.tool")}});
  ScanReport report;
  report.findings = {at_cache, at_log};
  report.totals = compute_totals(report.findings);
  StoredScan scan(report);

  const ResolvedRequest request = state.read([&](const UninstallState& st) {
    return resolve_uninstall_request(st, {"id-Tool", "ghost"},
                                     {tool.item(1).id, tool.item(2).id, tool.item(3).id, tool.item(4).id});
  });
  test::ProgressLog log;
  const UninstallOutcome out =
      uninstall_apps_worker(request, state, scan, log.callback(), h.places(), h.guard());

  // On disk: the chosen items went, the rest stayed.
  EXPECT_EQ(h.trashed(), (std::vector<std::string>{"Tool.app", "com.tool", "com.tool.helper", "com.tool.sandbox",
                                                  "group.tool"}));
  EXPECT_TRUE(fs::exists(h.library() / "Logs/com.tool/data"));
  EXPECT_TRUE(fs::exists(h / "Applications/Other.app"));

  const UninstallReport& r = out.report;
  EXPECT_EQ(r.removed, (std::vector<RemovedApp>{{"id-Tool", "Tool", 200, 5, 0}}));
  EXPECT_EQ(r.freed, 200u);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(r.skipped_items.empty());
  EXPECT_EQ(r.skipped_apps, (std::vector<SkippedApp>{not_listed("ghost", "ghost")}));
  EXPECT_TRUE(r.background);
  EXPECT_TRUE(r.trash_has_containers);
  EXPECT_TRUE(r.leftovers.empty());
  const fs::path trash = fs::canonical(h.trash_files());
  std::vector<std::string> want_ids;
  for (const char* name : {"Tool.app", "com.tool", "com.tool.helper", "com.tool.sandbox", "group.tool"})
    want_ids.push_back(path_id(str(trash / name)));
  EXPECT_EQ(r.trash_ids, want_ids);

  // The quit notice, the first pass (bundle and system item), then the
  // other items counted on, all against one total.
  const std::vector<UninstallProgress> want = {
      {0, 0, "Tool", false, "Tool", std::nullopt},
      {0, 5, "Tool", false, std::nullopt, std::nullopt},
      {1, 5, "com.tool.helper", false, std::nullopt, std::nullopt},
      {2, 5, "", false, std::nullopt, std::nullopt},
      {2, 5, "com.tool", false, std::nullopt, std::nullopt},
      {3, 5, "com.tool.sandbox", false, std::nullopt, std::nullopt},
      {4, 5, "group.tool", false, std::nullopt, std::nullopt},
      {5, 5, "", false, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(log.events, want);

  // The stored state: the removed app unlisted, previews, leftovers and
  // index dropped; the scan without the moved path's finding.
  EXPECT_EQ(out.listing, (AppListing{true, true, {other.app}}));
  const UninstallState after = state.copy();
  EXPECT_EQ(after.listed_apps, std::vector<InstalledApp>{other.app});
  EXPECT_TRUE(after.previews.empty());
  EXPECT_TRUE(after.stored_leftovers.empty());
  EXPECT_FALSE(after.app_index);
  ASSERT_TRUE(out.scan);
  EXPECT_EQ(out.scan->findings, std::vector<Finding>{at_log});
  EXPECT_EQ(out.scan->totals, compute_totals({at_log}));
  // The disk is read again (its free space moves with the machine's other work).
  EXPECT_EQ(out.scan->disk.total, volume_usage(h.home().home()).total);
  EXPECT_GT(out.scan->disk.total, 0u);
  EXPECT_EQ(scan.copy(), out.scan);
  EXPECT_EQ(out.disk.total, out.scan->disk.total);
}

TEST(UninstallApps, ABundleThatStaysKeepsItsDataAndTheAppListed) {
  test::UninstallHome h;
  FixtureApp tool = make_app(h, "Tool");
  add_item(h, tool, "Application Support/com.tool.helper", "Application Support", 10);
  add_item(h, tool, "Caches/com.tool", "Caches", 20);
  tool.item(1).system = true;
  const UninstallItem helper = tool.item(1);
  SharedUninstallState state;
  state.replace(seeded({tool}));
  StoredScan scan;

  const ResolvedRequest request =
      resolve_uninstall_request(state.copy(), {"id-Tool"}, {tool.item(1).id, tool.item(2).id});
  const TrashSys sys = test::failing_move_of("Tool.app");
  test::ProgressLog log;
  const UninstallOutcome out = uninstall_apps_worker(request, state, scan, log.callback(), h.places(), h.guard(&sys));

  EXPECT_EQ(h.trashed(), std::vector<std::string>{"com.tool.helper"});
  EXPECT_TRUE(fs::exists(h.library() / "Caches/com.tool/data"));
  EXPECT_TRUE(out.report.removed.empty());
  EXPECT_EQ(out.report.skipped_apps,
            (std::vector<SkippedApp>{{"id-Tool", "Tool", SkipReason::AppNotMoved, "", {helper.path}}}));
  ASSERT_EQ(out.report.failures.size(), 1u);
  EXPECT_EQ(out.report.failures[0].path, tool.item(0).path);
  // The total counted the data item that never went.
  EXPECT_EQ(log.events.back(), (UninstallProgress{2, 3, "", false, std::nullopt, std::nullopt}));
  EXPECT_EQ(out.listing.apps, std::vector<InstalledApp>{tool.app});
  EXPECT_FALSE(out.scan);
  EXPECT_TRUE(state.copy().previews.empty());
}

TEST(UninstallApps, SharedItemsMissingItemsAndAppsWithoutAPath) {
  test::UninstallHome h;
  FixtureApp a = make_app(h, "A");
  FixtureApp b = make_app(h, "B");
  add_item(h, a, "Caches/shared", "Caches", 20);
  b.preview.push_back(item_at(b.app.id, a.item(1).path, "Caches", 25));  // the same path under B
  add_item(h, b, "Logs/b-only", "Logs", 5);
  add_item(h, a, "Caches/vanished", "Caches", 7);
  fs::remove_all(h.library() / "Caches/vanished");  // gone before its pass
  // An app listed without a path: it counts as gone once the first pass is
  // over, so its data goes too.
  FixtureApp pathless;
  pathless.app = listed_app("id-P", "Pathless App", "");
  pathless.preview.push_back(app_item_at("id-P", "Pathless App"));
  add_item(h, pathless, "Caches/p-data", "Caches", 3);

  SharedUninstallState state;
  state.replace(seeded({a, b, pathless}));
  StoredScan scan;
  std::vector<std::string> all_items;
  for (const auto* app : {&a, &b, &pathless})
    for (const auto& i : app->preview) all_items.push_back(i.id);
  const ResolvedRequest request = resolve_uninstall_request(state.copy(), {"id-A", "id-B", "id-P"}, all_items);
  test::ProgressLog log;
  const UninstallOutcome out = uninstall_apps_worker(request, state, scan, log.callback(), h.places(), h.guard());

  EXPECT_EQ(h.trashed(), (std::vector<std::string>{"A.app", "B.app", "b-only", "p-data", "shared"}));
  // The shared item counts in both apps, its size only in the first; the
  // vanished one in neither.
  EXPECT_EQ(out.report.removed, (std::vector<RemovedApp>{{"id-A", "A", 120, 2, 0},
                                                         {"id-B", "B", 105, 3, 0},
                                                         {"id-P", "Pathless App", 3, 1, 0}}));
  // The pathless app's own item is a bare name: nothing there to examine,
  // so it counts neither as removed nor as left, and the check refuses it.
  ASSERT_EQ(out.report.skipped_items.size(), 1u);
  EXPECT_EQ(out.report.skipped_items[0].reason, "not an absolute path");
  EXPECT_TRUE(out.report.failures.empty());
  // Three app items first; then shared, vanished and b-only, and p-data.
  EXPECT_EQ(log.events.back(), (UninstallProgress{6, 7, "", false, std::nullopt, std::nullopt}));
  EXPECT_TRUE(out.listing.apps.empty());
}

TEST(UninstallApps, QuitAnswersAndWhereTheTrashIsNot) {
  test::UninstallHome h;
  std::vector<FixtureApp> apps;
  for (const char* name : {"Go", "Later", "Busy", "Locked", "Broken"}) {
    apps.push_back(make_app(h, name));
    apps.back().app.running = std::string(name) != "Go";
  }
  const QuitHook hook = [](const AppEntry& e) -> QuitAnswer {
    using enum QuitAnswer::Kind;
    if (e.app.name == "Go") return {GoOn, ""};
    if (e.app.name == "Later") return {GoOnAfterQuit, ""};
    if (e.app.name == "Busy") return {StillRunning, ""};
    if (e.app.name == "Locked") return {NotAllowed, ""};
    return {Failed, "it said no"};
  };
  std::vector<AppEntry> entries;
  for (const auto& a : apps) entries.push_back({a.app, a.preview});
  UninstallPlaces where = h.places();
  where.trash_files = h / "no-trash-here";
  test::ProgressLog log;
  const SelectedAppsResult result =
      uninstall_selected_apps(entries, {not_listed("ghost", "ghost")}, where, log.callback(), hook, h.guard());

  EXPECT_EQ(h.trashed(), (std::vector<std::string>{"Go.app", "Later.app"}));
  EXPECT_EQ(result.report.skipped_apps,
            (std::vector<SkippedApp>{not_listed("ghost", "ghost"),
                                     {"id-Busy", "Busy", SkipReason::StillRunning, "", {}},
                                     {"id-Locked", "Locked", SkipReason::QuitNotAllowed, "", {}},
                                     {"id-Broken", "Broken", SkipReason::QuitFailed, "it said no", {}}}));
  EXPECT_EQ(result.report.removed.size(), 2u);
  // One quit notice per running app, before it is asked.
  std::vector<std::string> quitting;
  for (const auto& e : log.events)
    if (e.quitting) quitting.push_back(*e.quitting);
  EXPECT_EQ(quitting, (std::vector<std::string>{"Later", "Busy", "Locked", "Broken"}));
  EXPECT_TRUE(result.report.trash_ids.empty());
  EXPECT_FALSE(result.report.trash_has_containers);
  EXPECT_EQ(result.removed_paths, (std::vector<std::string>{apps[0].app.path, apps[1].app.path}));
}

TEST(UninstallApps, OnThisPlatformEveryIdIsNotListed) {
  test::UninstallHome h;
  SharedUninstallState state;
  uninstall_list(state);
  ScanReport stored;
  stored.findings = {new_finding("caches", "cache", {"C", "vi"}, 5, Risk::Safe, {"", ""}, "/x", std::nullopt,
                                 TrashAction{{"/x"}})};
  StoredScan scan(stored);
  const ResolvedRequest request = resolve_uninstall_request(state.copy(), {"a", "b", "a"}, {"i"});
  test::ProgressLog log;
  const UninstallOutcome out = uninstall_apps_worker(request, state, scan, log.callback(), h.places(), h.guard());
  UninstallReport want;
  want.skipped_apps = {not_listed("a", "a"), not_listed("b", "b")};
  EXPECT_EQ(out.report, want);
  EXPECT_EQ(out.listing, (AppListing{true, true, {}}));
  EXPECT_TRUE(log.events.empty());
  ASSERT_TRUE(out.scan);
  EXPECT_EQ(out.scan->findings, stored.findings);
  EXPECT_EQ(out.scan->totals, compute_totals(stored.findings));
}

}  // namespace
}  // namespace clarn
