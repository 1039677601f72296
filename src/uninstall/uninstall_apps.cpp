// Uninstalling chosen apps.
#include "uninstall/uninstall_apps.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/environment.h"
#include "model/listing_maintenance.h"
#include "disk/volume.h"
#include "trash/locations.h"
#include "uninstall/path_parts.h"
#include "uninstall/trash_match.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Linear search, so each call costs the length of `ids`; it is used per entry against the
// cleaned-id lists of both passes.
bool id_in(const std::string& id, const std::vector<std::string>& ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Exact, case-sensitive match on the item's place name; only these two names mark an item as an
// app container.
bool is_container_place(const std::string& place) { return place == "Group Containers" || place == "Containers"; }

// An app counts as gone once its path is reported missing; one that cannot
// be examined may still be there.
bool app_gone(const InstalledApp& app) { return path_presence(app.path) == PathPresence::Gone; }

// Both go-on answers keep the app; each other answer becomes a skip line, and only a failure
// carries the hook's detail text.
std::optional<SkippedApp> skip_for(const QuitAnswer& answer, const InstalledApp& app) {
  switch (answer.kind) {
    case QuitAnswer::Kind::GoOn:
    case QuitAnswer::Kind::GoOnAfterQuit: return std::nullopt;
    case QuitAnswer::Kind::StillRunning: return SkippedApp{app.id, app.name, SkipReason::StillRunning, "", {}};
    case QuitAnswer::Kind::NotAllowed: return SkippedApp{app.id, app.name, SkipReason::QuitNotAllowed, "", {}};
    case QuitAnswer::Kind::Failed: return SkippedApp{app.id, app.name, SkipReason::QuitFailed, answer.detail, {}};
  }
  // Reached only for a kind outside the enumerators, so the function returns on every path.
  return std::nullopt;
}

// The removal of the kept apps, step by step; the members carry what one
// step leaves for the next.
class AppRemoval {
 public:
  // Because emplace keeps the first entry, a path chosen by apps 0 and 1 belongs to app 0 only:
  // the path is moved once, in app 0's pass entries, and only app 0's line adds its size to freed.
  AppRemoval(std::vector<AppEntry> kept, const UninstallProgressCallback& progress, const RemovalGuard& guard)
      : kept_(std::move(kept)), progress_(progress), guard_(guard) {
    // Each path belongs to the first kept app that chose it.
    for (size_t a = 0; a < kept_.size(); ++a)
      for (const auto& item : kept_[a].items) owner_.emplace(item.path, a);
  }

  // The places are collected before anything moves, while the bundles still exist to be resolved;
  // `total` counts every owned other item, even those the second pass later leaves out, so
  // progress can stop short of it.
  void run(const UninstallPlaces& where, UninstallReport& report) {
    std::vector<std::string> app_paths;
    for (const auto& entry : kept_) app_paths.push_back(entry.app.path);
    places_ = collect_leftover_places(where.user_library, where.system_library, app_paths);

    uint64_t other_items = 0;
    for (size_t a = 0; a < kept_.size(); ++a) {
      for (const auto& item : kept_[a].items) {
        if (!owned_by(item, a)) continue;
        if (item.app || item.system) first_.push_back({item, kept_[a].app.name});
        else ++other_items;
      }
    }
    const uint64_t total = first_.size() + other_items;
    // Identities must be read before the pass moves the paths; afterwards they are only reachable
    // through the Trash, and a path already missing here lands in gone_ instead.
    record_item_inodes(gone_, identities_, first_);
    // The first pass numbers its progress from 0 out of `total`.
    const CleanReport r1 = remove_uninstall_items(first_, places_, 0, total, progress_, guard_);

    // The other items go only for apps whose bundle has gone.
    for (size_t a = 0; a < kept_.size(); ++a) {
      // Checked after the first pass; a bundle that cannot be examined counts as still there, so
      // that app's other items stay.
      if (!app_gone(kept_[a].app)) continue;
      for (const auto& item : kept_[a].items)
        if (owned_by(item, a) && !item.app && !item.system) second_.push_back({item, kept_[a].app.name});
    }
    record_item_inodes(gone_, identities_, second_);
    // The second pass continues the progress count where the first stopped.
    const CleanReport r2 = remove_uninstall_items(second_, places_, first_.size(), total, progress_, guard_);

    // Runs only after both passes, since a path's removal is judged from both reports' cleaned
    // ids.
    note_removed_paths(r1, r2);
    // Failures and skipped items are listed first pass first, then second pass.
    report.failures = r1.failures;
    report.failures.insert(report.failures.end(), r2.failures.begin(), r2.failures.end());
    report.skipped_items = r1.skipped;
    report.skipped_items.insert(report.skipped_items.end(), r2.skipped.begin(), r2.skipped.end());
    report.freed = r1.freed + r2.freed;
  }

  // The per-app lines: removed apps, or apps whose bundle stayed.
  void report_apps(UninstallReport& report, std::vector<SkippedApp>& skipped) const {
    // For an app whose bundle stayed, only its app and system items count, as its other items were
    // never tried; items missing before their pass count nowhere, and items not removed count as
    // left.
    for (size_t a = 0; a < kept_.size(); ++a) {
      const AppEntry& entry = kept_[a];
      const bool gone = app_gone(entry.app);
      RemovedApp line{entry.app.id, entry.app.name, 0, 0, 0};
      std::vector<std::string> moved;
      for (const auto& item : entry.items) {
        if (!gone && !item.app && !item.system) continue;
        if (gone_.count(item.path)) continue;
        if (!removed_set_.count(item.path)) {
          ++line.left;
          continue;
        }
        ++line.items;
        // A shared path counts in the item count of each app that chose it, but its size is freed
        // only on its owner's line.
        if (owned_by(item, a)) line.freed += item.size;
        if (item.background) report.background = true;
        // The moved non-bundle items are kept for the skip line of an app whose bundle stayed.
        if (!item.app) moved.push_back(item.path);
      }
      if (gone) report.removed.push_back(std::move(line));
      else skipped.push_back({entry.app.id, entry.app.name, SkipReason::AppNotMoved, "", std::move(moved)});
    }
  }

  // The Trash entries now holding moved items, and whether any of them is
  // an app's container.
  void match_trash(const fs::path& trash_files, UninstallReport& report) const {
    // Identity to whether the item came from a container place; if two removed entries share an
    // identity, the later one decides.
    std::unordered_map<FileIdentity, bool, FileIdentityHash> containers;
    for (const auto* pass : {&first_, &second_}) {
      for (const auto& entry : *pass) {
        if (!removed_set_.count(entry.item.path)) continue;
        const auto identity = identities_.find(entry.item.path);
        // Entries with no recorded identity (gone before the pass or unreadable) are never looked
        // for in the Trash.
        if (identity != identities_.end()) containers[identity->second] = is_container_place(entry.item.place);
      }
    }
    FileIdentitySet wanted;
    for (const auto& [identity, container] : containers) wanted.insert(identity);
    for (const auto& match : find_trash_entries_by_inode(trash_files, wanted)) {
      report.trash_ids.push_back(match.id);
      // Cannot throw: every match carries an identity from `wanted`, and each of those is a key of
      // `containers`.
      if (containers.at({match.device, match.inode})) report.trash_has_containers = true;
    }
  }

  // The removed paths, first pass first, each once.
  const std::vector<std::string>& removed_paths() const { return removed_paths_; }

 private:
  // at() throws for a path missing from owner_; every item of kept_ was entered by the
  // constructor, so kept items always resolve.
  bool owned_by(const UninstallItem& item, size_t app) const { return owner_.at(item.path) == app; }

  // Moved, or gone between planning and moving; not gone before the pass.
  void note_removed_paths(const CleanReport& r1, const CleanReport& r2) {
    for (const auto* pass : {&first_, &second_}) {
      for (const auto& entry : *pass) {
        const std::string& path = entry.item.path;
        // Both reports are searched, so an entry's id is found whichever pass cleaned it.
        const bool cleaned = id_in(entry.item.id, r1.cleaned_ids) || id_in(entry.item.id, r2.cleaned_ids);
        if (!cleaned || gone_.count(path)) continue;
        // removed_set_ drops repeated paths while removed_paths_ keeps the first-seen order.
        if (removed_set_.insert(path).second) removed_paths_.push_back(path);
      }
    }
  }

  std::vector<AppEntry> kept_;
  // Held by reference: the callback and the guard must outlive this object.
  const UninstallProgressCallback& progress_;
  const RemovalGuard& guard_;
  // Path to the index in kept_ of the app that owns it.
  std::unordered_map<std::string, size_t> owner_;
  LeftoverPlaces places_;
  std::vector<RemovalEntry> first_;
  std::vector<RemovalEntry> second_;
  // Paths already missing when their pass was about to run.
  std::unordered_set<std::string> gone_;
  // Path to its identity, read just before its pass.
  std::unordered_map<std::string, FileIdentity> identities_;
  std::unordered_set<std::string> removed_set_;
  std::vector<std::string> removed_paths_;
};

}  // namespace

ResolvedRequest resolve_uninstall_request(const UninstallState& state, const std::vector<std::string>& app_ids,
                                          const std::vector<std::string>& item_ids) {
  ResolvedRequest request;
  std::unordered_set<std::string> seen;
  for (const auto& id : app_ids) {
    // A repeated app id is dropped without a skip line.
    if (!seen.insert(id).second) continue;
    const auto& apps = state.listed_apps;
    const auto app = std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& a) { return a.id == id; });
    if (app == apps.end()) {
      // No listed app, so the id also stands in for the name.
      request.skipped.push_back(not_listed(id, id));
      continue;
    }
    if (app->link_target) {
      // The link's target is the skip's detail text.
      request.skipped.push_back({id, app->name, SkipReason::Symlinked, *app->link_target, {}});
      continue;
    }
    const auto preview = state.previews.find(id);
    const bool has_app_item = preview != state.previews.end() &&
                              std::any_of(preview->second.begin(), preview->second.end(),
                                          [](const UninstallItem& i) { return i.app; });
    // Missing preview and a preview without an app item are both reported as not listed.
    if (!has_app_item) {
      request.skipped.push_back(not_listed(id, app->name));
      continue;
    }
    AppEntry entry{*app, {}};
    for (const auto& item : preview->second)
      if (item.app || id_in(item.id, item_ids)) entry.items.push_back(item);
    request.apps.push_back(std::move(entry));
  }
  return request;
}

QuitAnswer no_quit_hook(const AppEntry&) { return {QuitAnswer::Kind::GoOn, ""}; }

UninstallPlaces default_uninstall_places() {
  const fs::path home = home_dir().value_or("/");
  // The system Library is always given here; the Trash entries are looked for in the "files"
  // folder of the home Trash.
  return {home, home / "Library", fs::path("/Library"), fs::path(home_trash_dir()) / "files"};
}

SelectedAppsResult uninstall_selected_apps(const std::vector<AppEntry>& apps, std::vector<SkippedApp> skipped,
                                           const UninstallPlaces& where, const UninstallProgressCallback& progress,
                                           const QuitHook& quit_hook, const RemovalGuard& guard) {
  std::vector<AppEntry> kept;
  for (const auto& entry : apps) {
    // A running app gets a progress report naming it before the quit hook is asked about it.
    if (entry.app.running)
      progress({0, 0, entry.app.name, false, entry.app.name, std::nullopt});
    // The hook is asked for every app, running or not.
    if (auto skip = skip_for(quit_hook(entry), entry.app)) skipped.push_back(std::move(*skip));
    else kept.push_back(entry);
  }

  SelectedAppsResult result;
  AppRemoval removal(std::move(kept), progress, guard);
  removal.run(where, result.report);
  // Must follow run, which fills the removed set; it also appends AppNotMoved lines, so the
  // skipped list is moved into the report only afterwards.
  removal.report_apps(result.report, skipped);
  result.report.skipped_apps = std::move(skipped);
  // Needs the identities and removed set that run recorded.
  removal.match_trash(where.trash_files, result.report);
  result.removed_paths = removal.removed_paths();
  return result;
}

std::optional<ScanReport> drop_removed_findings(StoredScan& stored, const std::vector<std::string>& removed_paths,
                                                const fs::path& home) {
  return stored.update([&](std::optional<ScanReport>& scan) -> std::optional<ScanReport> {
    if (!scan) return std::nullopt;
    // The findings are filtered first, so the totals are worked out from what remains.
    remove_findings_by_path(scan->findings, removed_paths);
    scan->totals = compute_totals(scan->findings);
    scan->disk = volume_usage(home);
    return scan;
  });
}

UninstallOutcome uninstall_apps_worker(ResolvedRequest request, SharedUninstallState& state, StoredScan& scan,
                                       const UninstallProgressCallback& progress, const UninstallPlaces& where,
                                       const RemovalGuard& guard, const QuitHook& quit_hook) {
  SelectedAppsResult result =
      uninstall_selected_apps(request.apps, std::move(request.skipped), where, progress, quit_hook, guard);

  std::vector<std::string> removed_ids;
  // Only apps whose bundle is gone leave the listing.
  for (const auto& app : result.report.removed) removed_ids.push_back(app.id);
  UninstallOutcome outcome;
  // The stored leftovers and previews are dropped and the index reset, so a later uninstall needs
  // a new preview and the index is built again on first use.
  outcome.listing = state.update([&](UninstallState& s) {
    remove_apps_by_id(s.listed_apps, removed_ids);
    s.stored_leftovers.clear();
    s.app_index.reset();
    s.previews.clear();
    return listing_after_removal(s);
  });
  outcome.scan = drop_removed_findings(scan, result.removed_paths, where.home);
  // Read again after the scan update, as a separate query of the volume.
  outcome.disk = volume_usage(where.home);
  outcome.report = std::move(result.report);
  return outcome;
}

}  // namespace clarn
