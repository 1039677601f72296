// The stored uninstall record: a listing replaces it whole, and the
// application index is built once per listing and shared.
#include <gtest/gtest.h>

#include "uninstall_fixture.h"

namespace clarn {
namespace {

using test::app_item_at;
using test::item_at;
using test::listed_app;

UninstallState filled() {
  UninstallState s;
  s.listed_apps = {listed_app("a", "A", "/Applications/A.app")};
  s.uninstaller_entries = {{"R", "K", "a --remove"}};
  s.stored_leftovers = {item_at("a", "/x", "Caches")};
  s.previews["a"] = {app_item_at("a", "/Applications/A.app")};
  s.app_index = std::make_shared<const AppIndex>(build_app_index({}, {}));
  s.full_access = false;
  return s;
}

TEST(UninstallState, AListingReplacesTheWholeRecord) {
  SharedUninstallState state;
  state.replace(filled());
  // The preview makes the app removable until the next listing.
  EXPECT_EQ(resolve_uninstall_request(state.copy(), {"a"}, {}).apps.size(), 1u);

  EXPECT_EQ(uninstall_list(state), (AppListing{false, true, {}}));
  const UninstallState after = state.copy();
  EXPECT_TRUE(after.listed_apps.empty() && after.uninstaller_entries.empty() && after.stored_leftovers.empty() &&
              after.previews.empty());
  EXPECT_FALSE(after.app_index);
  EXPECT_TRUE(after.full_access);

  state.replace(filled());
  uninstall_list(state);
  state.update([](UninstallState& s) { s.listed_apps = filled().listed_apps; });
  // Listed again but not previewed since: nothing to remove.
  const ResolvedRequest r = resolve_uninstall_request(state.copy(), {"a"}, {});
  EXPECT_TRUE(r.apps.empty());
  EXPECT_EQ(r.skipped, std::vector<SkippedApp>{not_listed("a", "A")});
}

TEST(UninstallState, TheIndexIsBuiltOncePerListing) {
  SharedUninstallState state;
  const auto first = cached_app_index(state);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->identities.empty() && first->library_entries.empty());
  EXPECT_EQ(cached_app_index(state), first);
  EXPECT_EQ(state.copy().app_index, first);

  uninstall_list(state);
  const auto second = cached_app_index(state);
  EXPECT_NE(second, first);
  EXPECT_EQ(cached_app_index(state), second);
}

}  // namespace
}  // namespace clarn
