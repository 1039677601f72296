#pragma once
// The clean plan: what a clean of chosen findings will move to the Trash,
// which tool commands it will run, what that should free, and what it will
// leave alone and why. Planning reads the findings only and changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/path_safety.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

struct CleanPlanItem {
  std::string id;
  Finding finding;  // a copy, so the plan outlives changes to the stored scan
  // The accepted trash paths as the finding's action writes them.
  std::vector<std::string> paths;
  // For each path above, the form the checker gave it when the plan was
  // made. Kept out of the JSON form; the executor uses it to notice a path
  // that leads somewhere else by the time it is moved.
  std::vector<std::string> checked_paths;
  uint64_t size = 0;
  bool estimate = false;  // a tool command's size is the scanner's estimate
};

struct PlannedCommand {
  std::string id;
  LocalizedText title;
  std::vector<std::string> lines;  // one display line per argument vector
  LocalizedText effect;
  uint64_t size = 0;
};

struct SkippedItem {
  std::string id;
  std::string title;
  std::optional<std::string> path;
  std::string reason;
  bool operator==(const SkippedItem&) const = default;
};

struct CleanPlan {
  std::vector<CleanPlanItem> items;
  uint64_t total = 0;
  uint64_t trash_total = 0;
  uint64_t command_total = 0;
  std::vector<PlannedCommand> commands;
  std::vector<SkippedItem> skipped;
  uint64_t trash_count = 0;
  // Findings whose every path was already gone when planning. Kept out of
  // the JSON form; the clean drops them from the stored scan, since they
  // name nothing that is still there.
  std::vector<std::string> gone_ids;
};

// The skipped entry of a finding whose every path has disappeared, named by
// its path (or first path), with the reason "no longer exists".
SkippedItem gone_finding(const Finding& f);

// Plans the findings named by `ids` (in that order, each id once; the first
// finding with an id is used). Never fails: every problem is a skipped item.
// The totals count each byte once: an item that lies inside another item's
// path adds nothing to them (its own `size` still shows what it holds).
CleanPlan build_clean_plan(const std::vector<Finding>& findings, const std::vector<std::string>& ids,
                           const PathChecker& checker);

json to_json(const CleanPlanItem& item);
json to_json(const PlannedCommand& command);
json to_json(const SkippedItem& skipped);
json to_json(const std::vector<SkippedItem>& skipped);
json to_json(const CleanPlan& plan);

}  // namespace clarn
