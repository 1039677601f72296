// Removal through the cleaning pipeline, with the uninstaller's own path
// check on top of the common one.
#include "uninstall/removal.h"

#include <algorithm>

#include "clean/plan.h"
#include "uninstall/leftover_match.h"
#include "uninstall/path_parts.h"

namespace clarn {

namespace fs = std::filesystem;

RemovalGuard default_removal_guard() { return {path_checker(protected_folders_from_home()), nullptr}; }

bool parent_in_places(const fs::path& parent, const std::vector<fs::path>& places,
                      const std::vector<fs::path>& item_folders) {
  return path_in_list(places, parent) || path_in_list(item_folders, parent);
}

SafetyResult check_uninstall_path(const LeftoverPlaces& places, std::string_view path) {
  const SafetyResult resolved = resolve_checked_path(path);
  if (std::holds_alternative<Refusal>(resolved)) return resolved;
  const fs::path& r = std::get<fs::path>(resolved);
  if (path_in_list(places.exact_paths, r)) return r;
  const std::string name = lossy_utf8(path_file_name(r.native()).value_or(""));
  if (is_protected_vendor_name(name)) return Refusal::VendorData;
  // Hidden entries are the system's or the folder's own bookkeeping.
  if (!name.empty() && name.front() == '.') return Refusal::NotAppData;
  // A place itself is never removed, only what lies directly in it.
  if (path_in_list(places.places, r) || path_in_list(places.item_folders, r)) return Refusal::NotAppData;
  const auto parent = path_parent(r.native());
  if (!parent) return Refusal::NotAppData;
  if (parent_in_places(*parent, places.places, places.item_folders)) return r;
  return Refusal::NotAppData;
}

PathChecker uninstall_path_checker(const LeftoverPlaces& places, PathChecker safety) {
  return [&places, safety = std::move(safety)](std::string_view path) -> SafetyResult {
    SafetyResult own = check_uninstall_path(places, path);
    if (std::holds_alternative<Refusal>(own)) return own;
    const SafetyResult common = safety(std::get<fs::path>(own).native());
    if (std::holds_alternative<Refusal>(common)) return common;
    return own;
  };
}

std::string removal_title(const RemovalEntry& entry) {
  if (entry.item.app) return entry.display_name;
  return lossy_utf8(path_file_name(entry.item.path).value_or(""));
}

CleanReport remove_uninstall_items(const std::vector<RemovalEntry>& entries, const LeftoverPlaces& places,
                                   uint64_t done_before, uint64_t total, const UninstallProgressCallback& progress,
                                   const RemovalGuard& guard) {
  if (entries.empty()) return {};
  std::vector<Finding> findings;
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    const std::string title = removal_title(entry);
    Finding f = new_finding("uninstall", "uninstall", {title, title}, entry.item.size, Risk::Review, {"", ""},
                            entry.item.path, std::nullopt, TrashAction{{entry.item.path}});
    f.id = entry.item.id;
    ids.push_back(f.id);
    findings.push_back(std::move(f));
  }
  const PathChecker checker = uninstall_path_checker(places, guard.safety);
  const CleanPlan plan = build_clean_plan(findings, ids, checker);
  const CleanProgressCallback adapter = [&](const CleanProgress& p) {
    progress(UninstallProgress{done_before + p.done, total, p.title, p.finder, std::nullopt, std::nullopt});
  };
  CleanRunSettings settings;
  settings.trash_sys = guard.trash_sys;
  CleanReport report = execute_clean_plan(plan, checker, adapter, settings);
  // The uninstaller keeps its own account of items that were gone: one gone
  // before planning is simply not removed, one that vanished between
  // planning and its move counts as handled (without freeing anything).
  // Neither is listed among its skipped items.
  std::erase_if(report.skipped, [&](const SkippedItem& s) {
    return std::find(report.gone_ids.begin(), report.gone_ids.end(), s.id) != report.gone_ids.end() &&
           s.reason == refusal_text(Refusal::Gone);
  });
  for (const std::string& id : report.gone_ids)
    if (std::find(plan.gone_ids.begin(), plan.gone_ids.end(), id) == plan.gone_ids.end())
      report.cleaned_ids.push_back(id);
  return report;
}

}  // namespace clarn
