// Turning the chosen findings into a clean plan.
#include "clean/plan.h"

#include <unordered_set>

#include "base/byte_sum.h"
#include "base/process_runner.h"
#include "disk/size.h"
#include "model/count_once.h"

namespace clarn {

namespace {

// Linear search that returns the first finding with the id, so a scan holding the same id twice
// always resolves to the earlier one; nullptr when nothing matches, which the caller reports as
// "not in the last scan".
const Finding* first_with_id(const std::vector<Finding>& findings, const std::string& id) {
  for (const auto& f : findings)
    if (f.id == id) return &f;
  return nullptr;
}

// Each action path goes through the checker once. A path refused for any reason but Gone becomes a
// skipped entry naming that path, and an accepted path is kept twice: as written, and in the form
// the checker returned.
void plan_trash(const Finding& f, const TrashAction& action, const PathChecker& checker, CleanPlan& plan) {
  CleanPlanItem item{f.id, f, {}, {}, 0, false};
  size_t gone = 0;
  for (const auto& path : action.paths) {
    const SafetyResult checked = checker(path);
    if (const auto* refusal = std::get_if<Refusal>(&checked)) {
      // One path of several that is already gone needs no cleaning; the
      // finding is only mentioned when all of it is gone (below).
      if (*refusal == Refusal::Gone) ++gone;
      else plan.skipped.push_back({f.id, f.title.en, path, std::string(refusal_text(*refusal))});
      continue;
    }
    item.paths.push_back(path);
    item.checked_paths.push_back(std::get<std::filesystem::path>(checked).native());
  }
  // The gone > 0 test keeps an action with no paths at all from counting as wholly gone. With 3
  // paths all Gone, the finding is skipped as gone and its id recorded; with 2 Gone and 1 refused,
  // only the refusal is listed and the return below ends it.
  if (gone > 0 && gone == action.paths.size()) {
    plan.skipped.push_back(gone_finding(f));
    plan.gone_ids.push_back(f.id);
    return;
  }
  // Nothing was accepted, so there is no item; any refusals already stand in skipped.
  if (item.paths.empty()) return;
  // With every path accepted, the scanner's size for the whole finding is kept unmeasured; with 3
  // of 4 paths accepted, only those 3 are measured afresh.
  if (item.paths.size() == action.paths.size()) {
    item.size = f.size;
  } else {
    // Only part of the finding will go: measure what will.
    for (const auto& path : item.paths) add_bytes(item.size, path_size(path, never_cancelled()));
  }
  plan.items.push_back(std::move(item));
}

// What a plan item stands for, for counting its bytes once.
std::vector<std::string> item_places(const CleanPlanItem& item) {
  // Trash items are placed by their accepted paths, a command item by its finding's path, and a
  // command item without a path by an empty list.
  if (!item.estimate) return item.paths;
  if (item.finding.path) return {*item.finding.path};
  return {};
}

// Each command finding yields two entries sharing its id: a PlannedCommand for display, one line
// per argument vector, and a plan item with no paths and estimate set, sized by the finding's
// estimate.
void plan_command(const Finding& f, const CmdAction& action, CleanPlan& plan) {
  PlannedCommand command{f.id, f.title, {}, action.effect, f.size};
  for (const auto& argv : action.cmds) command.lines.push_back(display_command_line(argv));
  plan.commands.push_back(std::move(command));
  plan.items.push_back({f.id, f, {}, {}, f.size, true});
}

}  // namespace

// The finding's own path is preferred; only a trash finding without one falls back to its first
// action path, otherwise the entry has no path.
SkippedItem gone_finding(const Finding& f) {
  std::optional<std::string> path = f.path;
  if (const auto* trash = std::get_if<TrashAction>(&f.action); !path && trash && !trash->paths.empty())
    path = trash->paths.front();
  return {f.id, f.title.en, std::move(path), std::string(refusal_text(Refusal::Gone))};
}

CleanPlan build_clean_plan(const std::vector<Finding>& findings, const std::vector<std::string>& ids,
                           const PathChecker& checker) {
  CleanPlan plan;
  std::unordered_set<std::string> handled;
  for (const auto& id : ids) {
    // A repeated id is dropped, so its first position in `ids` decides the order.
    if (!handled.insert(id).second) continue;
    const Finding* f = first_with_id(findings, id);
    if (f == nullptr) {
      // An id with no finding has no title, so the id fills both fields.
      plan.skipped.push_back({id, id, std::nullopt, "not in the last scan"});
      continue;
    }
    if (const auto* trash = std::get_if<TrashAction>(&f->action)) {
      plan_trash(*f, *trash, checker, plan);
    } else if (const auto* cmd = std::get_if<CmdAction>(&f->action)) {
      plan_command(*f, *cmd, plan);
    } else {
      // A manual finding is never acted on; its hint becomes the reason.
      plan.skipped.push_back({f->id, f->title.en, f->path, "manual: " + std::get<ManualAction>(f->action).hint.en});
    }
  }
  // Places are gathered in item order so that the flags from counted_elsewhere line up by index
  // with plan.items.
  std::vector<std::vector<std::string>> places;
  for (const auto& item : plan.items) places.push_back(item_places(item));
  const std::vector<bool> inside_another = counted_elsewhere(places);
  for (size_t i = 0; i < plan.items.size(); ++i) {
    const CleanPlanItem& item = plan.items[i];
    // trash_count counts every trash item, even one lying inside another; only bytes are counted
    // once.
    if (!item.estimate) ++plan.trash_count;
    if (inside_another[i]) continue;
    // A folder item of 10 GB and an item for a 2 GB file inside it give a trash_total of 10 GB,
    // while the file's item still shows 2 GB.
    add_bytes(item.estimate ? plan.command_total : plan.trash_total, item.size);
  }
  plan.total = saturating_add(plan.trash_total, plan.command_total);
  return plan;
}

json to_json(const CleanPlanItem& item) {
  json j = json::object();
  j["id"] = item.id;
  j["finding"] = to_json(item.finding);
  j["paths"] = json_text_list(item.paths);
  j["size"] = item.size;
  j["estimate"] = item.estimate;
  return j;
}

json to_json(const PlannedCommand& command) {
  json j = json::object();
  j["id"] = command.id;
  j["title"] = to_json(command.title);
  j["lines"] = json_text_list(command.lines);
  j["effect"] = to_json(command.effect);
  j["size"] = command.size;
  return j;
}

json to_json(const SkippedItem& skipped) {
  json j = json::object();
  j["id"] = json_text(skipped.id);
  j["title"] = json_text(skipped.title);
  j["path"] = json_optional_text(skipped.path);
  j["reason"] = json_text(skipped.reason);
  return j;
}

json to_json(const std::vector<SkippedItem>& skipped) { return json_list(skipped); }

// gone_ids and each item's checked_paths are left out of this form.
json to_json(const CleanPlan& plan) {
  json j = json::object();
  j["items"] = json_list(plan.items);
  j["total"] = plan.total;
  j["trashTotal"] = plan.trash_total;
  j["commandTotal"] = plan.command_total;
  j["commands"] = json_list(plan.commands);
  j["skipped"] = to_json(plan.skipped);
  j["trashCount"] = plan.trash_count;
  return j;
}

}  // namespace clarn
