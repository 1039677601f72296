// The JSON forms of the uninstall records: keys in their order, absent
// values as null, and texts from disk made valid.
#include <gtest/gtest.h>

#include <cmath>

#include "uninstall/app_items.h"
#include "uninstall/records.h"

namespace clarn {
namespace {

// Each case is compared as compact text, so key order, null versus absent, and number forms all
// count.
TEST(UninstallRecords, WrittenCompactWithKeysInOrder) {
  InstalledApp full;
  full.id = "a1";
  full.name = "Tool";
  full.bundle_id = "com.x.tool";
  full.version = "1.2";
  full.path = "/Applications/Tool.app";
  full.last_used = 1700000000.5;
  full.running = true;
  full.for_all_users = true;
  full.publisher = "X";
  full.app_size = 10;
  full.data_size = 20;
  full.link_target = "/opt/Tool.app";
  InstalledApp sparse;
  sparse.id = "a2";
  // The invalid byte must come out as a replacement character, so the JSON stays valid.
  sparse.name = "Bad\xFFName";
  // A NaN last-used time is written as null rather than as a number.
  sparse.last_used = std::nan("");

  UninstallItem item;
  item.id = "0123456789abcdef";
  item.path = "/h/Library/Caches/x";
  item.place = "Caches";
  item.reason = ItemReason::DeclaredGroup;
  item.size = 7;
  item.checked = true;
  item.shared_with = {"Other"};

  const struct {
    json value;
    std::string text;
  } cases[] = {
      {to_json(AppListing{false, true, {}}), R"({"supported":false,"fullAccess":true,"apps":[]})"},
      {to_json(full),
       R"({"id":"a1","name":"Tool","bundleId":"com.x.tool","version":"1.2","path":"/Applications/Tool.app",)"
       R"("lastUsed":1700000000.5,"running":true,"forAllUsers":true,"publisher":"X","appSize":10,"dataSize":20,)"
       R"("linkTarget":"/opt/Tool.app"})"},
      {to_json(sparse),
       R"({"id":"a2","name":"Bad�Name","bundleId":null,"version":null,"path":"","lastUsed":null,"running":false,)"
       R"("forAllUsers":false,"publisher":null,"appSize":null,"dataSize":null,"linkTarget":null})"},
      {to_json(AppSizes{"a1", 5, std::nullopt}), R"({"id":"a1","appSize":5,"dataSize":null})"},
      {to_json(AppSizes{"a1", 5, 0}), R"({"id":"a1","appSize":5,"dataSize":0})"},
      {to_json(UninstallProgress{1, 3, "x", false, "Tool", std::nullopt}),
       R"({"done":1,"total":3,"title":"x","finder":false,"quitting":"Tool","uninstalling":null})"},
      {to_json(item),
       R"({"id":"0123456789abcdef","path":"/h/Library/Caches/x","place":"Caches","reason":"declaredGroup",)"
       R"("size":7,"checked":true,"sharedWith":["Other"],"system":false,"admin":false,"background":false,)"
       R"("app":false})"},
      {to_json(AppPreview{"a1", {}, std::nullopt}), R"({"appId":"a1","items":[],"command":null})"},
      {to_json(std::vector<AppPreview>{}), "[]"},
      {to_json(not_listed("x", "x")),
       R"({"id":"x","name":"x","reason":"notListed","detail":"not in the last listing","moved":[]})"},
      {to_json(RemovedApp{"a1", "Tool", 9, 2, 1}), R"({"id":"a1","name":"Tool","freed":9,"items":2,"left":1})"},
      {to_json(UninstallReport{}),
       R"({"removed":[],"freed":0,"failures":[],"skippedItems":[],"skippedApps":[],"trashIds":[],)"
       R"("background":false,"trashHasContainers":false,"leftovers":[]})"},
  };
  // One EXPECT per case, so a failure names the exact text that differed.
  for (const auto& c : cases) EXPECT_EQ(dump_compact(c.value), c.text);

  // Only the listing and disk are set. The scan comes out as null, and the keys keep the order
  // report, listing, scan, disk.
  UninstallOutcome outcome;
  outcome.listing = AppListing{true, false, {}};
  // The three fields map to total, free and used in that order.
  outcome.disk = DiskUsage{3, 1, 2};
  const json j = to_json(outcome);
  EXPECT_EQ(dump_compact(j["listing"]), R"({"supported":true,"fullAccess":false,"apps":[]})");
  EXPECT_EQ(j["scan"], json(nullptr));
  EXPECT_EQ(dump_compact(j["disk"]), R"({"total":3,"free":1,"used":2})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "listing", "scan", "disk"}));
}

TEST(UninstallRecords, EnumerationNames) {
  // The i-th enumerator must have the i-th name, so reordering either enumeration breaks this
  // test.
  const std::vector<std::string> reasons = {"app",       "bundleId",  "helper", "group",        "declaredGroup",
                                            "container", "launchJob", "name",   "installFolder"};
  for (size_t i = 0; i < reasons.size(); ++i)
    EXPECT_EQ(item_reason_name(static_cast<ItemReason>(i)), reasons[i]);
  const std::vector<std::string> skips = {"stillRunning", "quitNotAllowed", "quitFailed",  "appNotMoved",
                                          "notListed",    "stillInstalled", "notStarted", "symlinked"};
  for (size_t i = 0; i < skips.size(); ++i) EXPECT_EQ(skip_reason_name(static_cast<SkipReason>(i)), skips[i]);
}

// These are the hash's published test vectors for the empty text and "a".
TEST(UninstallRecords, IdsAreHashesOfTheirTexts) {
  // 64-bit FNV-1a of the empty text and of "a", as published with the hash.
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
  // Item ids hash "uninstall|", the app id, "|" and the path. With an empty path the trailing
  // separator is still kept.
  EXPECT_EQ(uninstall_item_id("app1", "/x/y"), fnv1a_hex("uninstall|app1|/x/y"));
  EXPECT_EQ(uninstall_item_id("app1", ""), fnv1a_hex("uninstall|app1|"));
  EXPECT_EQ(path_id("/t/a"), fnv1a_hex("/t/a"));
  // path_id hashes the path after its invalid byte is replaced, so it equals the hash of the
  // replaced text.
  EXPECT_EQ(path_id("/t/\xFF"), fnv1a_hex("/t/\xEF\xBF\xBD"));

  // The entry matches the id made from "app|", the root, a backslash and the key. The same text
  // with a forward slash does not match.
  const UninstallerEntry entry{"HKLM", "Software\\Tool", "tool --uninstall"};
  EXPECT_TRUE(uninstaller_entry_belongs_to(entry, fnv1a_hex("app|HKLM\\Software\\Tool")));
  EXPECT_FALSE(uninstaller_entry_belongs_to(entry, fnv1a_hex("app|HKLM/Software\\Tool")));
}

}  // namespace
}  // namespace clarn
