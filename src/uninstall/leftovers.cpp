// Removing stored leftovers.
#include "uninstall/leftovers.h"

#include <algorithm>

#include "base/system_calls.h"
#include "model/listing_maintenance.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/volume.h"
#include "uninstall/path_parts.h"

namespace clarn {

namespace fs = std::filesystem;

// Answers false for every path, so when passed as the install check it keeps every InstallFolder
// item out of exact_paths, and such an item then has to pass the place rules like any other.
bool refuse_install_folders(const std::string&) { return false; }

// Builds the three lists the uninstaller's path check reads. Any place that real_path cannot
// resolve is dropped without notice, so no entry below it is allowed.
LeftoverPlaces resolve_leftover_paths(const std::vector<fs::path>& places, const std::vector<std::string>& name_folders,
                                      const std::vector<std::string>& install_folders) {
  LeftoverPlaces resolved;
  for (const auto& place : places) {
    auto real = real_path(place.native());
    if (auto* text = std::get_if<std::string>(&real)) resolved.places.push_back(std::move(*text));
  }
  // A name folder is kept only when its resolved parent is itself a resolved place. For example,
  // an item .../Application Support/Vendor/App gives the folder .../Vendor, and Vendor is kept
  // only if Application Support is a place. This lets .../Vendor/App pass as a direct child.
  for (const auto& folder : name_folders) {
    const SafetyResult r = resolve_checked_path(folder);
    const auto* path = std::get_if<fs::path>(&r);
    if (!path) continue;
    const auto parent = path_parent(path->native());
    if (parent && path_in_list(resolved.places, *parent)) resolved.item_folders.push_back(*path);
  }
  // Install folders are resolved from their lossy UTF-8 text, and any that resolve_checked_path
  // refuses are dropped.
  for (const auto& folder : install_folders) {
    const SafetyResult r = resolve_checked_path(lossy_utf8(folder));
    if (const auto* path = std::get_if<fs::path>(&r)) resolved.exact_paths.push_back(*path);
  }
  return resolved;
}

LeftoversResult remove_leftovers(const std::vector<UninstallItem>& items, const std::vector<fs::path>& places,
                                 const InstallFolderCheck& install_check, const UninstallProgressCallback& progress,
                                 const RemovalGuard& guard) {
  // Only InstallFolder items that install_check accepts are collected; the others get no
  // exact-path exemption.
  std::vector<std::string> install_folders;
  std::vector<std::string> name_folders;
  for (const auto& item : items) {
    if (item.reason == ItemReason::InstallFolder && install_check(item.path)) install_folders.push_back(item.path);
  }
  // The parent of each Name item becomes a candidate item folder, which resolve_leftover_paths
  // then filters against the places.
  for (const auto& item : items) {
    if (item.reason != ItemReason::Name) continue;
    if (auto parent = path_parent(item.path)) name_folders.push_back(std::move(*parent));
  }
  const LeftoverPlaces resolved = resolve_leftover_paths(places, name_folders, install_folders);

  // Every entry gets an empty display name, which removal_title uses only for an item flagged as
  // the app itself.
  std::vector<RemovalEntry> entries;
  for (const auto& item : items) entries.push_back({item, ""});
  // Progress counts from 0 up to the number of items.
  CleanReport clean = remove_uninstall_items(entries, resolved, 0, entries.size(), progress, guard);

  LeftoversResult result;
  result.report.failures = std::move(clean.failures);
  result.report.skipped_items = std::move(clean.skipped);
  result.report.freed = clean.freed;
  // The cleaned ids include items that vanished between planning and their move, so handled_ids
  // can name items that freed nothing.
  result.handled_ids = std::move(clean.cleaned_ids);
  return result;
}

UninstallOutcome uninstall_leftovers_worker(const std::vector<UninstallItem>& items, SharedUninstallState& state,
                                            StoredScan& scan, const UninstallProgressCallback& progress,
                                            const UninstallPlaces& where, const RemovalGuard& guard) {
  // With no places and no accepted install folder, the resolved LeftoverPlaces handed to the path
  // check hold no entries.
  LeftoversResult result = remove_leftovers(items, {}, refuse_install_folders, progress, guard);

  std::vector<std::string> removed_paths;
  // Each item's id is searched for in handled_ids, giving the paths to drop from the last scan.
  for (const auto& item : items) {
    if (std::find(result.handled_ids.begin(), result.handled_ids.end(), item.id) != result.handled_ids.end())
      removed_paths.push_back(item.path);
  }
  UninstallOutcome outcome;
  // Removing the handled ids from the stored leftovers and building the listing from that state
  // happen in one update call, so the returned listing reflects the removal.
  outcome.listing = state.update([&](UninstallState& s) {
    remove_leftovers_by_id(s.stored_leftovers, result.handled_ids);
    return listing_after_removal(s);
  });
  // The scan is pruned by path, not by id, and disk usage is read again for the home folder's
  // volume after the moves.
  outcome.scan = drop_removed_findings(scan, removed_paths, where.home);
  outcome.disk = volume_usage(where.home);
  outcome.report = std::move(result.report);
  return outcome;
}

}  // namespace clarn
