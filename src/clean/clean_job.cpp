// Cleaning from the stored scan.
#include "clean/clean_job.h"

#include "base/environment.h"
#include "model/listing_maintenance.h"
#include "disk/path_safety.h"
#include "disk/volume.h"
#include "trash/operations.h"
#include "trash/records.h"

namespace clarn {

namespace {

std::optional<CleanPlan> plan_from_stored(const StoredScan& stored, const std::vector<std::string>& ids,
                                          const PathChecker& checker) {
  // The lock stays held through the path checks and the measuring, so the
  // stored scan cannot change under the planner.
  return stored.read([&](const std::optional<ScanReport>& scan) -> std::optional<CleanPlan> {
    if (!scan) return std::nullopt;
    return build_clean_plan(scan->findings, ids, checker);
  });
}

}  // namespace

std::variant<CleanPlan, std::string> plan_clean(const StoredScan& stored, const std::vector<std::string>& ids) {
  auto plan = plan_from_stored(stored, ids, path_checker(protected_folders_from_home()));
  if (!plan) return std::string("no scan yet");
  return std::move(*plan);
}

std::variant<CleanOutcome, std::string> run_clean(StoredScan& stored, const std::vector<std::string>& ids,
                                                  const CleanProgressCallback& progress,
                                                  const CleanRunSettings& settings) {
  const PathChecker checker = path_checker(protected_folders_from_home());
  auto plan = plan_from_stored(stored, ids, checker);
  if (!plan) return std::string("no scan yet");

  CleanOutcome outcome;
  outcome.report = execute_clean_plan(*plan, checker, progress, settings);
  // A path the full disk kept out of the Trash is answered with the offer
  // to empty it, which wins nothing back when the Trash is empty.
  if (outcome.report.used_trash)
    outcome.report.trash_holds_items = trash_holds_items(settings.trash_sys ? *settings.trash_sys : system_trash_sys());

  // The stored scan is replaced whole: should anything here throw, it stays
  // as it was.
  outcome.scan = stored.update([&](std::optional<ScanReport>& scan) -> std::optional<ScanReport> {
    if (!scan) return std::nullopt;
    remove_findings_by_id(scan->findings, outcome.report.cleaned_ids);
    // A finding that vanished meanwhile names nothing any more; it was told
    // under skipped and leaves the list with the cleaned ones.
    remove_findings_by_id(scan->findings, outcome.report.gone_ids);
    // What went to the Trash made it bigger: its own finding follows.
    if (outcome.report.used_trash) remeasure_trash_findings(scan->findings);
    scan->totals = compute_totals(scan->findings);
    scan->disk = volume_usage(home_dir().value_or("/"));
    return scan;
  });
  return outcome;
}

json to_json(const CleanOutcome& outcome) {
  json j = json::object();
  j["report"] = to_json(outcome.report);
  j["scan"] = outcome.scan ? to_json(*outcome.scan) : json(nullptr);
  return j;
}

}  // namespace clarn
