#pragma once
// Removing leftovers on their own: items that an app left behind, stored by
// the listing, moved to the Trash through the same pipeline as an app's
// items, then dropped from the stored leftovers and the last scan.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clean/clean_job.h"
#include "uninstall/removal.h"
#include "uninstall/uninstall_apps.h"
#include "uninstall/uninstall_state.h"

namespace clarn {

// Whether an install folder may be removed wherever it lies.
using InstallFolderCheck = std::function<bool(const std::string& path)>;

// This platform confirms no install folder.
bool refuse_install_folders(const std::string& path);

struct LeftoversResult {
  UninstallReport report;
  std::vector<std::string> handled_ids;
};

// The places resolved, the name-matched items' folders that lie directly in
// a place, and the accepted install folders resolved.
LeftoverPlaces resolve_leftover_paths(const std::vector<std::filesystem::path>& places,
                                      const std::vector<std::string>& name_folders,
                                      const std::vector<std::string>& install_folders);

// Moves the items allowed by `places` and `install_check` to the Trash.
LeftoversResult remove_leftovers(const std::vector<UninstallItem>& items,
                                 const std::vector<std::filesystem::path>& places,
                                 const InstallFolderCheck& install_check, const UninstallProgressCallback& progress,
                                 const RemovalGuard& guard);

// The job of `uninstall_leftovers`, over the items chosen from the stored
// leftovers. This platform passes no places and confirms no install folder.
UninstallOutcome uninstall_leftovers_worker(const std::vector<UninstallItem>& items, SharedUninstallState& state,
                                            StoredScan& scan, const UninstallProgressCallback& progress,
                                            const UninstallPlaces& where, const RemovalGuard& guard);

}  // namespace clarn
