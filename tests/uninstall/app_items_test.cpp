// Item discovery, the order of items, previews and app sizes, over a
// fixture home with real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "size.h"
#include "uninstall_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::entry;
using test::identity;
using test::listed_app;
using test::str;

// With an empty index no identity can match, so find_app_items returns the app's own item and
// nothing else. The path is kept exactly as given, slashes included. The place is the last name of
// the parent folder, or empty when that parent is the root or there is none. for_all_users is set
// in every case, and every case expects the item to need administrator rights.
TEST(AppItems, TheAppItemAlone) {
  const AppIndex empty = build_app_index({}, {});
  const struct {
    std::string path, name;
    std::optional<uint64_t> size;
    std::string want_path, want_place;
  } cases[] = {
      {"/Applications/Tool.app", "Tool", 42, "/Applications/Tool.app", "Applications"},
      {"/Applications//Tool.app/", "Tool", std::nullopt, "/Applications//Tool.app/", "Applications"},
      {"/Tool.app", "Tool", std::nullopt, "/Tool.app", ""},  // the folder is the root
      {"", "Tool", std::nullopt, "Tool", ""},                 // no path: named by the app
      {"Tool.app", "Tool", std::nullopt, "Tool.app", ""},     // no folder at all
  };
  for (const auto& c : cases) {
    InstalledApp app = listed_app("id1", c.name, c.path);
    app.app_size = c.size;
    app.for_all_users = true;
    const auto items = find_app_items(empty, app);
    ASSERT_EQ(items.size(), 1u) << c.path;
    const UninstallItem& a = items[0];
    // The id hashes the raw path text. "/Applications//Tool.app/" therefore gets a different id
    // from "/Applications/Tool.app", though both get the same place. With an empty path the hash
    // covers only the prefix, even though the item's path falls back to the name "Tool".
    EXPECT_EQ(a.id, fnv1a_hex("uninstall|id1|" + c.path)) << c.path;
    EXPECT_EQ(a.path, c.want_path);
    EXPECT_EQ(a.place, c.want_place) << c.path;
    // A missing listed size gives a size of 0.
    EXPECT_EQ(a.size, c.size.value_or(0));
    EXPECT_EQ(a.reason, ItemReason::App);
    // The app item is always offered as chosen (checked) by default.
    EXPECT_TRUE(a.app && a.checked && a.admin);
    EXPECT_FALSE(a.system || a.background);
  }
}

// The app item comes first. User-Library items follow, then system-Library items. Within each
// group, known places keep their fixed rank ahead of unknown places, and ties are broken by the
// lower-cased path. User entries resolve under the fixture home's Library and system entries under
// /Library.
TEST(AppItems, LeftoversInPlaceOrderThenByLowerCasePath) {
  const std::string lib = "/Users/u/Library/";
  std::vector<LibraryEntry> entries;
  const auto add = [&](std::string place, std::string key, bool system = false) {
    entries.push_back(entry(std::move(place), std::move(key), system));
  };
  add("LaunchDaemons", "com.v.app.d", true);        // system place 3
  add("Elsewhere", "com.v.app.s", true);            // other system item
  add("Caches", "com.v.app.B");                     // user place 2, ordered by lower case
  add("Caches", "com.v.app.a");
  add("Caches", "com.v.app.A");                     // equal in lower case: keeps its place after "a"
  add("Application Support", "com.v.app");          // user place 1
  add("Somewhere", "com.v.app.x");                  // other user item
  add("Application Support", "com.v.app.sys", true);  // system place 1
  // Every key starts with the bundle identifier com.v.app, so each entry is a leftover of this one
  // identity.
  const AppIndex index = build_app_index({identity("/Applications/V.app", "com.v.app", {"V"})}, entries);

  const auto items = find_app_items(index, listed_app("v", "V", "/Applications/V.app"));
  EXPECT_EQ(test::texts_of(items, &UninstallItem::path), (std::vector<std::string>{
                                 "/Applications/V.app",
                                 lib + "Application Support/com.v.app",
                                 lib + "Caches/com.v.app.a",
                                 lib + "Caches/com.v.app.A",
                                 lib + "Caches/com.v.app.B",
                                 lib + "Somewhere/com.v.app.x",
                                 "/Library/Application Support/com.v.app.sys",
                                 "/Library/LaunchDaemons/com.v.app.d",
                                 "/Library/Elsewhere/com.v.app.s",
                             }));
  // The app item and the leftovers share one id scheme, keyed by the app id and the item's path.
  for (const auto& item : items) EXPECT_EQ(item.id, uninstall_item_id("v", item.path));
  EXPECT_EQ(items[1].place, "Application Support");
  EXPECT_EQ(items[1].reason, ItemReason::BundleId);
  // LaunchDaemons marks an item as background. An unknown system place such as Elsewhere does not,
  // even though the item is in the system Library.
  EXPECT_TRUE(items[7].background);
  EXPECT_TRUE(items[7].system);
  EXPECT_FALSE(items[8].background);

  // The identity is found by path components, not by text.
  EXPECT_EQ(find_app_items(index, listed_app("v", "V", "/Applications//V.app/")).size(), items.size());
  // Components are compared case-sensitively: "v.app" is not "V.app". No identity matches, and
  // only the app item comes back.
  EXPECT_EQ(find_app_items(index, listed_app("v", "V", "/Applications/v.app")).size(), 1u);
}

// Needs root so that chown can give the home folder, and one file, to an unprivileged user. The
// other files stay owned by the test process.
TEST(AppItems, SystemItemsOfAnotherOwnerNeedAdministratorRights) {
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << "needs root to give the home folder to another user";
  test::TempHome h;
  ASSERT_EQ(::chown(h.home().c_str(), user->first, user->second), 0);
  const fs::path root_owned = test::write_file(h.root() / "sys/Application Support/com.v.app", "x");
  const fs::path user_owned = test::write_file(h.root() / "sys/Caches/com.v.app", "x");
  ASSERT_EQ(::lchown(user_owned.c_str(), user->first, user->second), 0);

  // The fixture path is replaced with a real file path, so that owner lookups hit something on
  // disk.
  auto at = [](const fs::path& p, bool system, std::string place) {
    LibraryEntry e = entry(std::move(place), "com.v.app", system);
    e.path = p.string();
    return e;
  };
  const std::vector<LibraryEntry> entries = {
      at(root_owned, true, "Application Support"),        // another owner: admin
      at(user_owned, true, "LaunchAgents"),               // the home's owner: not admin
      at(h.root() / "sys/missing", true, "Preferences"),  // cannot be examined: admin
      at(root_owned, false, "Caches"),                    // not in the system Library: never admin
  };
  const AppIndex index = build_app_index({identity("/Applications/V.app", "com.v.app", {"V"})}, entries);
  const auto items = find_app_items(index, listed_app("v", "V", "/Applications/V.app"));
  // One app item plus the four entries. root_owned appears twice, once as a system entry and once
  // as a user entry, so the map below is keyed by path and the system flag together.
  ASSERT_EQ(items.size(), 5u);
  std::map<std::pair<std::string, bool>, bool> admin;
  for (const auto& i : items) admin[{i.path, i.system}] = i.admin;
  EXPECT_TRUE((admin[{str(root_owned), true}]));
  EXPECT_FALSE((admin[{str(user_owned), true}]));
  EXPECT_TRUE((admin[{str(h.root() / "sys/missing"), true}]));
  EXPECT_FALSE((admin[{str(root_owned), false}]));
}

// make_allocated_file writes files that take up real blocks, so the path_size results used as
// expectations are non-zero. The ASSERT_GTs below guard that.
TEST(AppItems, SizesOfItemsAndApps) {
  test::UninstallHome h;
  const fs::path bundle = test::make_allocated_file(h / "Applications/V.app/Contents/bin", 64 * 1024);
  const fs::path app_path = h / "Applications/V.app";
  const fs::path cache = test::make_allocated_file(h.library() / "Caches/com.v.app/data", 128 * 1024);
  const fs::path log = test::make_allocated_file(h.library() / "Logs/com.v.app.beta", 32 * 1024);
  LibraryEntry c = entry("Caches", "com.v.app");
  c.path = str(cache.parent_path());
  LibraryEntry l = entry("Logs", "com.v.app.beta");  // unsure: measured in previews, not counted in data
  l.path = str(log);
  const AppIndex index = build_app_index({identity(str(app_path), "com.v.app", {"V"})}, {c, l});
  const uint64_t app_bytes = path_size(app_path, never_cancelled());
  const uint64_t cache_bytes = path_size(cache.parent_path(), never_cancelled());
  ASSERT_GT(app_bytes, 0u);
  ASSERT_GT(cache_bytes, 0u);

  // The emitter records every AppSizes it is given. Each case expects exactly one emission, equal
  // to the returned value.
  std::mutex sent_mutex;
  std::vector<AppSizes> sent;
  const SizesEmitter emit = [&](const AppSizes& s) {
    std::lock_guard lock(sent_mutex);
    sent.push_back(s);
  };
  InstalledApp app = listed_app("v", "V", str(app_path));
  app.app_size = 5;
  const struct {
    std::string path;
    std::optional<uint64_t> stored;
    bool full_access;
    AppSizes want;
  } cases[] = {
      {str(app_path), 5, true, {"v", app_bytes, cache_bytes}},
      {str(app_path), 5, false, {"v", app_bytes, std::nullopt}},
      {str(h / "Applications/Gone.app"), 5, false, {"v", 5, std::nullopt}},  // nothing there: the stored size
      {"", 7, false, {"v", 7, std::nullopt}},                                // no path: never measured
      {"relative/V.app", std::nullopt, true, {"v", 0, 0}},
  };
  // Traced through the cases: with full access, the data bytes count only the sure cache match.
  // Without full access, data stays unset. A path with nothing on disk, or an empty path, falls
  // back to the stored size. The relative path matches no identity, so with full access it reports
  // 0 data, and with no stored size it reports 0 app bytes.
  for (const auto& k : cases) {
    InstalledApp a = app;
    a.path = k.path;
    a.app_size = k.stored;
    sent.clear();
    EXPECT_EQ(measure_app(a, k.full_access, index, emit), k.want) << k.path;
    EXPECT_EQ(sent, std::vector<AppSizes>{k.want});
  }

  // Previews measure every item; a listed app size stays as listed.
  const std::vector<UninstallerEntry> uninstallers = {{"R", "other", "other --remove"},
                                                      {"R", "K", "v --remove"},
                                                      {"R", "K", "second --remove"}};
  // The listed id is the hash of "app|" plus the two uninstaller fields joined by a backslash. Of
  // the two entries with that pair, the expectation picks "v --remove", the first.
  InstalledApp listed = listed_app(fnv1a_hex("app|R\\K"), "V", str(app_path));
  listed.app_size = 5;
  // No stored size and an id that matches no uninstaller: its command is nullopt and its app item
  // is measured from disk.
  InstalledApp unsized = listed_app("u", "U", str(app_path));
  const auto previews = preview_apps({listed, unsized}, index, uninstallers);
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].app_id, listed.id);
  EXPECT_EQ(previews[0].command, std::optional<std::string>("v --remove"));
  EXPECT_EQ(previews[1].command, std::nullopt);
  ASSERT_EQ(previews[0].items.size(), 3u);
  // The listed size of 5 is kept over the measured app_bytes.
  EXPECT_EQ(previews[0].items[0].size, 5u);
  EXPECT_EQ(previews[0].items[1].size, cache_bytes);
  // The unsure log entry appears and is measured here, unlike in measure_app's data total.
  EXPECT_EQ(previews[0].items[2].size, path_size(log, never_cancelled()));
  EXPECT_EQ(previews[1].items[0].size, app_bytes);
  EXPECT_TRUE(preview_apps({}, index, uninstallers).empty());
}

}  // namespace
}  // namespace clarn
