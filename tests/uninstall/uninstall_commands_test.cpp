// The uninstall commands through the dispatcher, as the window calls them:
// every answer and rejection this platform's empty listing leads to.
#include <gtest/gtest.h>

#include <set>

#include "../commands/dispatch_harness.h"
#include "clean/clean_job.h"
#include "disk/size.h"
#include "test_support.h"
#include "uninstall/app_items.h"

namespace clarn::test {
namespace {

// The answer uninstall_list gives here: not supported, full access, no apps. The tests compare
// listing answers against it, including one made while the gate is held.
constexpr const char* kListing = R"({"supported":false,"fullAccess":true,"apps":[]})";

// The answer's report, listing and scan; the disk only by its keys, since
// the volume's free space moves with the machine's other work.
json outcome_without_disk(const InvokeAnswer& answer) {
  // Checks that the disk object has exactly three keys and then drops it, so the rest of the
  // outcome can be compared as exact JSON.
  json j = json::parse(answer.body);
  EXPECT_EQ(j["disk"].size(), 3u) << answer.body;
  j.erase("disk");
  return j;
}

// Event names in the order the harness recorded them. An empty result means no command emitted
// anything.
std::vector<std::string> event_names(const Harness& h) {
  std::vector<std::string> names;
  for (const auto& e : h.events()) names.push_back(e.name);
  return names;
}

TEST(UninstallCommands, TheListingIsUnsupportedAndEmpty) {
  TempHome home;
  Harness h;
  // A second listing replaces the stored record and must give the same answer as the first.
  for (int round = 0; round < 2; ++round) EXPECT_TRUE(IsValue(h.call("uninstall_list"), kListing));
  // copy() takes a snapshot of the shared record, so the checks below see it as the last listing
  // left it.
  const UninstallState stored = h.state().uninstall_listing->copy();
  EXPECT_TRUE(stored.listed_apps.empty());
  EXPECT_TRUE(stored.full_access);
}

TEST(UninstallCommands, SizesAndPreviewsWithAndWithoutAListing) {
  TempHome home;
  Harness h;
  // Round 0 runs before any listing and round 1 after one. With no apps, sizes answer an empty
  // array and every preview is rejected in both rounds.
  for (int listed = 0; listed < 2; ++listed) {
    if (listed) {
      ASSERT_TRUE(h.call("uninstall_list").ok);
    }
    EXPECT_TRUE(IsValue(h.call("uninstall_sizes"), "[]")) << listed;
    // The empty list, one id and a duplicated id all get the same rejection.
    for (const char* args : {R"({"appIds":[]})", R"({"appIds":["x"]})", R"({"appIds":["x","x"]})"})
      EXPECT_TRUE(IsRejection(h.call("uninstall_preview", args), "list the apps first")) << args;
  }
  // None of these calls emitted an event, not even uninstall-size, since no app was listed.
  EXPECT_TRUE(event_names(h).empty());
  // A missing appIds key is rejected during argument parsing, and the message names both the
  // command and the key.
  EXPECT_TRUE(IsRejection(h.call("uninstall_preview", "{}"),
                          "invalid args `appIds` for command `uninstall_preview`: command uninstall_preview missing "
                          "required key appIds"));
}

TEST(UninstallCommands, RemovingAppsReportsEveryIdAsNotListed) {
  TempHome home;
  Harness h;
  // An empty appIds list is rejected even though item ids are given. The busy flag stays down
  // afterwards.
  EXPECT_TRUE(IsRejection(h.call("uninstall_apps", R"({"appIds":[],"itemIds":["i"]})"), "nothing to uninstall"));
  EXPECT_FALSE(h.state().busy_flag->load());

  // Without a stored scan the answer's scan is null.
  const std::string skipped_x =
      R"({"id":"x","name":"x","reason":"notListed","detail":"not in the last listing","moved":[]})";
  // The report is split into a head and a tail so the expected skipped entry can be placed inside
  // skippedApps.
  const std::string empty_report_but = R"({"removed":[],"freed":0,"failures":[],"skippedItems":[],"skippedApps":[)";
  const std::string report_tail = R"(],"trashIds":[],"background":false,"trashHasContainers":false,"leftovers":[]})";
  // start runs the command without blocking. wait returns the answer along with whether the gate
  // was still taken when it arrived.
  auto first = h.start("uninstall_apps", R"({"appIds":["x","x"],"itemIds":[]})");
  const Answered answered = Harness::wait(first);
  ASSERT_TRUE(answered.answer.ok) << answered.answer.body;
  EXPECT_FALSE(answered.gate_taken_at_answer);
  // The duplicated "x" gives a single skipped entry. The answer's listing reads supported true and
  // full access false, unlike kListing.
  EXPECT_EQ(outcome_without_disk(answered.answer),
            json::parse(R"({"report":)" + empty_report_but + skipped_x + report_tail +
                        R"(,"listing":{"supported":true,"fullAccess":false,"apps":[]},"scan":null})"));

  // After a listing and with a stored scan: the scan comes back with its
  // findings, and its totals and disk worked out again.
  ASSERT_TRUE(h.call("uninstall_list").ok);
  // One safe finding of 5 bytes is stored as the last scan, so that the removal's answer has a
  // scan to return.
  ScanReport stored;
  stored.findings = {new_finding("caches", "cache", {"C", "vi"}, 5, Risk::Safe, {"", ""}, "/x", std::nullopt,
                                 TrashAction{{"/x"}})};
  h.state().last_scan_report->replace(stored);
  // The ids b, a, b give two skipped entries in first-seen order: b, then a.
  const InvokeAnswer second = h.call("uninstall_apps", R"({"appIds":["b","a","b"],"itemIds":["i"]})");
  ASSERT_TRUE(second.ok) << second.body;
  const json j = json::parse(second.body);
  EXPECT_EQ(j["report"]["skippedApps"].size(), 2u);
  EXPECT_EQ(j["report"]["skippedApps"][0]["id"], "b");
  EXPECT_EQ(j["report"]["skippedApps"][1]["id"], "a");
  EXPECT_EQ(dump_compact(j["listing"]), R"({"supported":true,"fullAccess":true,"apps":[]})");
  EXPECT_EQ(j["scan"]["findings"].size(), 1u);
  // The totals are worked out again from the single finding: safe 5 and reclaimable 5.
  EXPECT_EQ(j["scan"]["totals"]["safe"], 5);
  EXPECT_EQ(j["scan"]["totals"]["reclaimable"], 5);
  EXPECT_GT(j["scan"]["disk"]["total"].get<uint64_t>(), 0u);
  // The recomputed totals are written back to the stored report as well, not only placed in the
  // answer.
  EXPECT_EQ(h.state().last_scan_report->copy()->totals.safe, 5u);
  // Nothing was removed in either call, so no progress or other events were sent.
  EXPECT_TRUE(event_names(h).empty());
}

TEST(UninstallCommands, LeftoversHaveNothingToMoveOrWaitForTheGate) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  // There are no stored leftovers, so both an empty and a non-empty item list get "nothing to
  // move".
  for (const char* args : {R"({"itemIds":[]})", R"({"itemIds":["a","b"]})"})
    EXPECT_TRUE(IsRejection(h.call("uninstall_leftovers", args), "nothing to move")) << args;
  EXPECT_FALSE(h.state().busy_flag->load());

  // The held runner blocks inside the scan. wait_entered(1) returns once it is there, so the gate
  // is held for the calls below.
  auto scan = h.start("scan", kGoodOptions);
  held.wait_entered(1);
  EXPECT_TRUE(IsRejection(h.call("uninstall_leftovers", R"({"itemIds":["a"]})"), "busy"));
  // Empty appIds answers "busy" here, not "nothing to uninstall" as it did earlier. The busy check
  // therefore comes before the argument check.
  EXPECT_TRUE(IsRejection(h.call("uninstall_apps", R"({"appIds":[],"itemIds":[]})"), "busy"));
  // The commands that do not take the gate answer while it is held.
  EXPECT_TRUE(IsValue(h.call("uninstall_list"), kListing));
  EXPECT_TRUE(IsValue(h.call("uninstall_sizes"), "[]"));
  EXPECT_TRUE(IsRejection(h.call("uninstall_preview", R"({"appIds":["x"]})"), "list the apps first"));
  // Releasing the runner lets the scan finish. After that, leftovers answer "nothing to move"
  // again.
  held.release();
  EXPECT_TRUE(Harness::wait(scan).answer.ok);
  EXPECT_TRUE(IsRejection(h.call("uninstall_leftovers", R"({"itemIds":["a"]})"), "nothing to move"));
}

// The commands' jobs over a seeded listing, as they would run where apps
// can be listed: sizes written back by id, previews stored, and a removal
// that uses them.
TEST(UninstallCommands, ASeededListingThroughTheCommands) {
  TempHome home;
  Harness h;
  // bundle is the Tool.app folder, the parent of the written bin file.
  const fs::path bundle = write_file(home / "Applications/Tool.app/bin", "b").parent_path();
  write_file(home / "Library/Caches/com.tool/data", "d");
  InstalledApp tool;
  tool.id = "tool";
  tool.name = "Tool";
  tool.path = bundle.string();
  InstalledApp gone;
  gone.id = "gone";
  gone.name = "Gone";
  // Gone's path is never created on disk. Its preset app_size of 7 comes back unchanged in the
  // sizes answer.
  gone.path = (home / "Applications/Gone.app").string();
  gone.app_size = 7;
  UninstallState seeded;
  seeded.listed_apps = {tool, gone};
  seeded.full_access = false;
  h.state().uninstall_listing->replace(seeded);

  // The expected size is measured by the same path_size that the sizes job is compared against.
  const uint64_t tool_bytes = path_size(bundle, never_cancelled());
  const std::string sizes = R"([{"id":"tool","appSize":)" + std::to_string(tool_bytes) +
                            R"(,"dataSize":null},{"id":"gone","appSize":7,"dataSize":null}])";
  EXPECT_TRUE(IsValue(h.call("uninstall_sizes"), sizes));
  // A multiset is used because the order of the two size events is not fixed. Every event must be
  // uninstall-size.
  std::multiset<std::string> sent;
  for (const auto& e : h.events()) {
    EXPECT_EQ(e.name, "uninstall-size");
    sent.insert(e.payload);
  }
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.count(R"({"id":"gone","appSize":7,"dataSize":null})"), 1u);
  // The measured size is written back by id into the stored listing, not only sent in the answer.
  EXPECT_EQ(h.state().uninstall_listing->copy().listed_apps[0].app_size, tool_bytes);

  // The unlisted "nope" is dropped and the repeated "tool" gives a single preview.
  const InvokeAnswer preview = h.call("uninstall_preview", R"({"appIds":["tool","nope","tool"]})");
  ASSERT_TRUE(preview.ok) << preview.body;
  const json previews = json::parse(preview.body);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0]["appId"], "tool");
  EXPECT_EQ(previews[0]["items"].size(), 1u);  // no identity is indexed here: the app alone
  EXPECT_EQ(previews[0]["items"][0]["place"], "Applications");
  // The stored preview is what lets the following uninstall_apps call treat tool as removable.
  EXPECT_EQ(h.state().uninstall_listing->copy().previews.count("tool"), 1u);

  // No item ids are selected, yet the bundle is still moved.
  const InvokeAnswer removed = h.call("uninstall_apps", R"({"appIds":["tool"],"itemIds":[]})");
  ASSERT_TRUE(removed.ok) << removed.body;
  const json out = json::parse(removed.body);
  EXPECT_EQ(out["report"]["removed"][0]["id"], "tool");
  // The answer's listing drops the removed app and keeps gone.
  EXPECT_EQ(out["listing"]["apps"].size(), 1u);
  EXPECT_EQ(out["listing"]["apps"][0]["id"], "gone");
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/Tool.app/bin"));
  // Found again in the Trash by its identity.
  const fs::path trashed = fs::canonical(home / ".local/share/Trash/files") / "Tool.app";
  EXPECT_EQ(out["report"]["trashIds"], json::array({path_id(trashed.string())}));
  // Progress starts at done 0 with the app's title and ends at done 1 with an empty title.
  std::vector<std::string> progress;
  for (const auto& e : h.events())
    if (e.name == "uninstall-progress") progress.push_back(e.payload);
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"({"done":0,"total":1,"title":"Tool","finder":false,"quitting":null,"uninstalling":null})",
                          R"({"done":1,"total":1,"title":"","finder":false,"quitting":null,"uninstalling":null})"}));
}

}  // namespace
}  // namespace clarn::test
