#pragma once
// The records the uninstall commands answer and send as events, with their
// one JSON form each (keys in a fixed order), and the two tables of Library
// place names by which the uninstaller orders, matches and looks for an
// application's data.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clean/execute.h"
#include "clean/plan.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

// The user Library's places, in the order items are shown.
inline constexpr std::array<std::string_view, 13> kUserPlaces = {
    "Application Support", "Caches", "Containers", "Group Containers", "Preferences",
    "Preferences/ByHost", "Saved Application State", "HTTPStorages", "WebKit", "Cookies",
    "Logs", "Application Scripts", "LaunchAgents",
};

// The system Library's places, in the order items are shown.
inline constexpr std::array<std::string_view, 5> kSystemPlaces = {
    "Application Support", "LaunchAgents", "LaunchDaemons", "PrivilegedHelperTools", "Preferences",
};

// One application of the listing.
struct InstalledApp {
  std::string id;  // the key by which every other command names the app
  std::string name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> version;
  std::string path;  // may be empty
  std::optional<double> last_used;  // Unix seconds
  bool running = false;
  bool for_all_users = false;
  std::optional<std::string> publisher;
  std::optional<uint64_t> app_size;
  std::optional<uint64_t> data_size;
  std::optional<std::string> link_target;  // the listed path is a symbolic link to this
  bool operator==(const InstalledApp&) const = default;
};

struct AppListing {
  bool supported = false;
  bool full_access = false;
  std::vector<InstalledApp> apps;
  bool operator==(const AppListing&) const = default;
};

// One entry of an outside list of installed programs, with the command line
// that removes it.
struct UninstallerEntry {
  std::string root;
  std::string key;
  std::string command;
  bool operator==(const UninstallerEntry&) const = default;
};

// Whether `entry` belongs to the listed app with id `app_id`: the app's id
// is the hash of "app|{root}\{key}".
bool uninstaller_entry_belongs_to(const UninstallerEntry& entry, std::string_view app_id);

// Why an item belongs to an app. The order is the declaration order of the
// JSON names.
enum class ItemReason { App, BundleId, Helper, Group, DeclaredGroup, Container, LaunchJob, Name, InstallFolder };
std::string_view item_reason_name(ItemReason reason);

// One thing that removing an app would move to the Trash.
struct UninstallItem {
  std::string id;    // 16 hex digits; see uninstall_item_id
  std::string path;  // where the item lies, as text
  std::string place;  // the Library place holding it, or the app's folder name
  ItemReason reason = ItemReason::App;
  uint64_t size = 0;
  bool checked = false;
  std::vector<std::string> shared_with;  // names of other listed apps claiming it
  bool system = false;
  bool admin = false;
  bool background = false;
  bool app = false;  // the application itself
  bool operator==(const UninstallItem&) const = default;
};

struct AppPreview {
  std::string app_id;
  std::vector<UninstallItem> items;
  std::optional<std::string> command;  // the app's own uninstaller, when known
  bool operator==(const AppPreview&) const = default;
};

// Payload of "uninstall-size" and element of the sizes answer.
struct AppSizes {
  std::string id;
  uint64_t app_size = 0;
  std::optional<uint64_t> data_size;  // none when the listing had no full access
  bool operator==(const AppSizes&) const = default;
};

// Payload of "uninstall-progress".
struct UninstallProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string title;  // empty in the final report
  bool finder = false;
  std::optional<std::string> quitting;
  std::optional<std::string> uninstalling;
  bool operator==(const UninstallProgress&) const = default;
};

struct RemovedApp {
  std::string id;
  std::string name;
  uint64_t freed = 0;
  uint64_t items = 0;
  uint64_t left = 0;
  bool operator==(const RemovedApp&) const = default;
};

// Why an app was not removed. The order is the declaration order of the
// JSON names.
enum class SkipReason {
  StillRunning, QuitNotAllowed, QuitFailed, AppNotMoved, NotListed, StillInstalled, NotStarted, Symlinked,
};
std::string_view skip_reason_name(SkipReason reason);

struct SkippedApp {
  std::string id;
  std::string name;
  SkipReason reason = SkipReason::NotListed;
  std::string detail;
  std::vector<std::string> moved;  // paths that did move (appNotMoved only)
  bool operator==(const SkippedApp&) const = default;
};

// The skip of an id that the last listing does not hold.
SkippedApp not_listed(const std::string& id, const std::string& name);

struct UninstallReport {
  std::vector<RemovedApp> removed;
  uint64_t freed = 0;
  std::vector<CleanFailure> failures;
  std::vector<SkippedItem> skipped_items;
  std::vector<SkippedApp> skipped_apps;
  std::vector<std::string> trash_ids;
  bool background = false;
  bool trash_has_containers = false;
  std::vector<AppPreview> leftovers;
  bool operator==(const UninstallReport&) const = default;
};

// The answer of a removal: its report and the stored state after it.
using UninstallOutcome = OperationOutcome<UninstallReport, AppListing>;

json to_json(const InstalledApp& app);
json to_json(const AppListing& listing);
json to_json(const UninstallItem& item);
json to_json(const AppPreview& preview);
json to_json(const std::vector<AppPreview>& previews);
json to_json(const AppSizes& sizes);
json to_json(const std::vector<AppSizes>& sizes);
json to_json(const UninstallProgress& progress);
json to_json(const RemovedApp& app);
json to_json(const SkippedApp& app);
json to_json(const UninstallReport& report);

}  // namespace clarn
