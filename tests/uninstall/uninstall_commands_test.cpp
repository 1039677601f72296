// The uninstall commands through the dispatcher, as the window calls them:
// every answer and rejection this platform's empty listing leads to.
#include <gtest/gtest.h>

#include "../commands/dispatch_harness.h"
#include "clean/clean_job.h"
#include "test_support.h"

namespace clarn::test {
namespace {

constexpr const char* kListing = R"({"supported":false,"fullAccess":true,"apps":[]})";

// The answer's report, listing and scan; the disk only by its keys, since
// the volume's free space moves with the machine's other work.
json outcome_without_disk(const InvokeAnswer& answer) {
  json j = json::parse(answer.body);
  EXPECT_EQ(j["disk"].size(), 3u) << answer.body;
  j.erase("disk");
  return j;
}

std::vector<std::string> event_names(const Harness& h) {
  std::vector<std::string> names;
  for (const auto& e : h.events()) names.push_back(e.name);
  return names;
}

TEST(UninstallCommands, TheListingIsUnsupportedAndEmpty) {
  TempHome home;
  Harness h;
  for (int round = 0; round < 2; ++round) EXPECT_TRUE(IsValue(h.call("uninstall_list"), kListing));
  const UninstallState stored = h.state().uninstall_listing->copy();
  EXPECT_TRUE(stored.listed_apps.empty());
  EXPECT_TRUE(stored.full_access);
}

TEST(UninstallCommands, SizesAndPreviewsWithAndWithoutAListing) {
  TempHome home;
  Harness h;
  for (int listed = 0; listed < 2; ++listed) {
    if (listed) {
      ASSERT_TRUE(h.call("uninstall_list").ok);
    }
    EXPECT_TRUE(IsValue(h.call("uninstall_sizes"), "[]")) << listed;
    for (const char* args : {R"({"appIds":[]})", R"({"appIds":["x"]})", R"({"appIds":["x","x"]})"})
      EXPECT_TRUE(IsRejection(h.call("uninstall_preview", args), "list the apps first")) << args;
  }
  EXPECT_TRUE(event_names(h).empty());
  EXPECT_TRUE(IsRejection(h.call("uninstall_preview", "{}"),
                          "invalid args `appIds` for command `uninstall_preview`: command uninstall_preview missing "
                          "required key appIds"));
}

TEST(UninstallCommands, RemovingAppsReportsEveryIdAsNotListed) {
  TempHome home;
  Harness h;
  EXPECT_TRUE(IsRejection(h.call("uninstall_apps", R"({"appIds":[],"itemIds":["i"]})"), "nothing to uninstall"));
  EXPECT_FALSE(h.state().busy_flag->load());

  // Without a stored scan the answer's scan is null.
  const std::string skipped_x =
      R"({"id":"x","name":"x","reason":"notListed","detail":"not in the last listing","moved":[]})";
  const std::string empty_report_but = R"({"removed":[],"freed":0,"failures":[],"skippedItems":[],"skippedApps":[)";
  const std::string report_tail = R"(],"trashIds":[],"background":false,"trashHasContainers":false,"leftovers":[]})";
  auto first = h.start("uninstall_apps", R"({"appIds":["x","x"],"itemIds":[]})");
  const Answered answered = Harness::wait(first);
  ASSERT_TRUE(answered.answer.ok) << answered.answer.body;
  EXPECT_FALSE(answered.gate_taken_at_answer);
  EXPECT_EQ(outcome_without_disk(answered.answer),
            json::parse(R"({"report":)" + empty_report_but + skipped_x + report_tail +
                        R"(,"listing":{"supported":true,"fullAccess":false,"apps":[]},"scan":null})"));

  // After a listing and with a stored scan: the scan comes back with its
  // findings, and its totals and disk worked out again.
  ASSERT_TRUE(h.call("uninstall_list").ok);
  ScanReport stored;
  stored.findings = {new_finding("caches", "cache", {"C", "vi"}, 5, Risk::Safe, {"", ""}, "/x", std::nullopt,
                                 TrashAction{{"/x"}})};
  h.state().last_scan_report->replace(stored);
  const InvokeAnswer second = h.call("uninstall_apps", R"({"appIds":["b","a","b"],"itemIds":["i"]})");
  ASSERT_TRUE(second.ok) << second.body;
  const json j = json::parse(second.body);
  EXPECT_EQ(j["report"]["skippedApps"].size(), 2u);
  EXPECT_EQ(j["report"]["skippedApps"][0]["id"], "b");
  EXPECT_EQ(j["report"]["skippedApps"][1]["id"], "a");
  EXPECT_EQ(dump_compact(j["listing"]), R"({"supported":true,"fullAccess":true,"apps":[]})");
  EXPECT_EQ(j["scan"]["findings"].size(), 1u);
  EXPECT_EQ(j["scan"]["totals"]["safe"], 5);
  EXPECT_EQ(j["scan"]["totals"]["reclaimable"], 5);
  EXPECT_GT(j["scan"]["disk"]["total"].get<uint64_t>(), 0u);
  EXPECT_EQ(h.state().last_scan_report->copy()->totals.safe, 5u);
  EXPECT_TRUE(event_names(h).empty());
}

TEST(UninstallCommands, LeftoversHaveNothingToMoveOrWaitForTheGate) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  for (const char* args : {R"({"itemIds":[]})", R"({"itemIds":["a","b"]})"})
    EXPECT_TRUE(IsRejection(h.call("uninstall_leftovers", args), "nothing to move")) << args;
  EXPECT_FALSE(h.state().busy_flag->load());

  auto scan = h.start("scan", kGoodOptions);
  held.wait_entered(1);
  EXPECT_TRUE(IsRejection(h.call("uninstall_leftovers", R"({"itemIds":["a"]})"), "busy"));
  EXPECT_TRUE(IsRejection(h.call("uninstall_apps", R"({"appIds":[],"itemIds":[]})"), "busy"));
  // The commands that do not take the gate answer while it is held.
  EXPECT_TRUE(IsValue(h.call("uninstall_list"), kListing));
  EXPECT_TRUE(IsValue(h.call("uninstall_sizes"), "[]"));
  EXPECT_TRUE(IsRejection(h.call("uninstall_preview", R"({"appIds":["x"]})"), "list the apps first"));
  held.release();
  EXPECT_TRUE(Harness::wait(scan).answer.ok);
  EXPECT_TRUE(IsRejection(h.call("uninstall_leftovers", R"({"itemIds":["a"]})"), "nothing to move"));
}

}  // namespace
}  // namespace clarn::test
