#pragma once
// The record that the uninstall commands share in the application state:
// the last listing of installed apps, the previews taken since, the
// leftovers stored for removal on their own, and the application index
// built on first use after each listing.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "locked.h"
#include "uninstall/app_index.h"
#include "uninstall/records.h"

namespace clarn {

struct UninstallState {
  std::vector<InstalledApp> listed_apps;
  std::vector<UninstallerEntry> uninstaller_entries;
  std::vector<UninstallItem> stored_leftovers;
  // App id to the items of its last preview.
  std::unordered_map<std::string, std::vector<UninstallItem>> previews;
  std::shared_ptr<const AppIndex> app_index;  // none until first used after a listing
  bool full_access = false;
};

using SharedUninstallState = Locked<UninstallState>;

// The listing of this platform: uninstalling from it is not supported, and
// it holds no applications.
AppListing platform_app_listing();

// The work of `uninstall_list`: replaces the whole stored record with a
// fresh one for `listing` and answers the listing.
AppListing uninstall_list(SharedUninstallState& state, const AppListing& listing = platform_app_listing());

// The stored index, or a new one built outside the lock and stored. This
// platform has no source of app identities or Library entries, so the index
// it builds is empty.
std::shared_ptr<const AppIndex> cached_app_index(SharedUninstallState& state);

// The listing as a removal answers it: supported, with the stored access
// and apps.
AppListing listing_after_removal(const UninstallState& state);

}  // namespace clarn
