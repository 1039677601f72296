// The uninstall listing and the cached application index.
#include "uninstall/uninstall_state.h"

namespace clarn {

AppListing platform_app_listing() { return AppListing{false, true, {}}; }

AppListing uninstall_list(SharedUninstallState& state, const AppListing& listing) {
  UninstallState fresh;
  fresh.listed_apps = listing.apps;
  fresh.full_access = listing.full_access;
  state.replace(std::move(fresh));
  return listing;
}

std::shared_ptr<const AppIndex> cached_app_index(SharedUninstallState& state) {
  if (auto stored = state.read([](const UninstallState& s) { return s.app_index; })) return stored;
  auto index = std::make_shared<const AppIndex>(build_app_index({}, {}));
  // Another job may have stored an index meanwhile; the newest one stays.
  state.update([&](UninstallState& s) { s.app_index = index; });
  return index;
}

AppListing listing_after_removal(const UninstallState& state) {
  return AppListing{true, state.full_access, state.listed_apps};
}

}  // namespace clarn
