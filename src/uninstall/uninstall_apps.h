#pragma once
// Uninstalling chosen apps: the request resolved against the stored
// listing and previews; each app offered to a quit hook; the apps' own
// bundles and system items moved first, then the other items of only those
// apps whose bundle is gone; a report per app; the moved items found again
// in the Trash; and the stored listing and last scan brought up to date.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clean/clean_job.h"
#include "uninstall/removal.h"
#include "uninstall/uninstall_state.h"

namespace clarn {

// One app to remove with its chosen items, in preview order.
struct AppEntry {
  InstalledApp app;
  std::vector<UninstallItem> items;
};

struct ResolvedRequest {
  std::vector<AppEntry> apps;
  std::vector<SkippedApp> skipped;
};

// Each distinct id of `app_ids` lands in exactly one of the two lists. An
// app is kept only with a stored preview holding its app item; its chosen
// items are that item and the preview's items named in `item_ids`.
ResolvedRequest resolve_uninstall_request(const UninstallState& state, const std::vector<std::string>& app_ids,
                                          const std::vector<std::string>& item_ids);

// What the quit hook answers for one app. Both go-on forms keep the app.
struct QuitAnswer {
  enum class Kind { GoOn, GoOnAfterQuit, StillRunning, NotAllowed, Failed };
  Kind kind = Kind::GoOn;
  std::string detail;  // the failure's text
};

using QuitHook = std::function<QuitAnswer(const AppEntry&)>;

// This platform cannot ask an app to quit: every app goes on at once.
QuitAnswer no_quit_hook(const AppEntry& entry);

// Where an uninstall looks and what it moves with.
struct UninstallPlaces {
  std::filesystem::path home;
  std::filesystem::path user_library;
  std::optional<std::filesystem::path> system_library;
  // The folder the Trash move puts entries in, where moved items are found
  // again by identity.
  std::filesystem::path trash_files;
};

// The places of the user's home folder ("/" when there is none).
UninstallPlaces default_uninstall_places();

struct SelectedAppsResult {
  UninstallReport report;
  std::vector<std::string> removed_paths;
};

// Removes the apps' items. `skipped` comes in with the request's skips and
// is consumed into the report's skipped apps.
SelectedAppsResult uninstall_selected_apps(const std::vector<AppEntry>& apps, std::vector<SkippedApp> skipped,
                                           const UninstallPlaces& where, const UninstallProgressCallback& progress,
                                           const QuitHook& quit_hook, const RemovalGuard& guard);

// The stored last scan after a removal: the findings at `removed_paths`
// dropped, totals and disk worked out again; nothing when none is stored.
std::optional<ScanReport> drop_removed_findings(StoredScan& stored, const std::vector<std::string>& removed_paths,
                                                const std::filesystem::path& home);

// The job of `uninstall_apps`.
UninstallOutcome uninstall_apps_worker(ResolvedRequest request, SharedUninstallState& state, StoredScan& scan,
                                       const UninstallProgressCallback& progress, const UninstallPlaces& where,
                                       const RemovalGuard& guard, const QuitHook& quit_hook = no_quit_hook);

}  // namespace clarn
