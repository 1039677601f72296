// Carrying out a clean plan, item by item, on one thread.
#include "clean/execute.h"

#include <map>

#include "base/byte_sum.h"
#include "base/program_lookup.h"
#include "clean/checked_move.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/size.h"
#include "model/count_once.h"

namespace clarn {

namespace {

// The last line of `text` that holds more than white space, trimmed. Lines
// end at a line feed; a carriage return before it is not part of the line.
std::optional<std::string> last_non_blank_line(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::optional<std::string> last;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of(kSpace);
    if (first != std::string_view::npos) {
      const size_t past = line.find_last_not_of(kSpace) + 1;
      last = std::string(line.substr(first, past - first));
    }
    start = end + 1;
  }
  return last;
}

// The kinds of a Trash failure that the page tells apart on a clean, each
// with what to do about it.
std::optional<FailureKind> clean_kind_of(TrashFailureKind kind) {
  switch (kind) {
    case TrashFailureKind::DiskFull: return FailureKind::DiskFull;
    case TrashFailureKind::NotAnswering: return FailureKind::NotAnswering;
    default: return std::nullopt;
  }
}

class Execution {
 public:
  Execution(const CleanPlan& plan, const PathChecker& checker, const CleanRunSettings& settings)
      : plan_(plan), checker_(checker), settings_(settings), paths_(plan.items.size()) {
    report_.skipped = plan.skipped;
    report_.gone_ids = plan.gone_ids;
  }

  void run_item(size_t index) {
    begun_ = index + 1;
    const CleanPlanItem& item = plan_.items[index];
    if (std::holds_alternative<TrashAction>(item.finding.action)) {
      report_.used_trash = true;
      for (size_t k = 0; k < item.paths.size(); ++k) trash_path(index, k);
    } else if (const auto* cmd = std::get_if<CmdAction>(&item.finding.action)) {
      run_commands(item, *cmd);
    }
  }

  // A trash item is done when none of its paths stayed. One whose every
  // path had vanished before its turn, and not along with a folder that
  // this clean moved, was cleaned by nobody: it is told under skipped.
  CleanReport finish() {
    for (size_t i = 0; i < plan_.items.size(); ++i) {
      const CleanPlanItem& item = plan_.items[i];
      if (i >= begun_) {
        report_.skipped.push_back(not_begun(item));
        continue;
      }
      if (!std::holds_alternative<TrashAction>(item.finding.action)) continue;
      const PathOutcomes& p = paths_[i];
      if (p.stayed > 0) continue;
      if (p.moved == 0 && p.went_along == 0 && p.vanished > 0) {
        report_.skipped.push_back(gone_finding(item.finding));
        report_.gone_ids.push_back(item.id);
        continue;
      }
      report_.cleaned_ids.push_back(item.id);
    }
    for (const auto& [path, bytes] : moved_) add_bytes(report_.freed, bytes);
    return std::move(report_);
  }

 private:
  void trash_path(size_t index, size_t k) {
    const CleanPlanItem& item = plan_.items[index];
    const std::string& path = item.paths[k];
    const SafetyResult checked = checker_(path);
    if (const auto* refusal = std::get_if<Refusal>(&checked)) {
      if (*refusal == Refusal::Gone) {
        // Gone with a folder this clean moved: its bytes are counted there.
        if (moved_holding(path)) ++paths_[index].went_along;
        else ++paths_[index].vanished;
        return;
      }
      fail_path(index, path, "refused: " + std::string(refusal_text(*refusal)));
      return;
    }
    const std::string now = std::get<std::filesystem::path>(checked).native();
    // A folder on the way replaced since planning: the path no longer names
    // what the user was shown.
    if (k < item.checked_paths.size() && !same_path(now, item.checked_paths[k])) {
      fail_path(index, path, "refused: it leads somewhere else than when the clean was planned");
      return;
    }
    const uint64_t bytes = bytes_to_move(item, path);
    TrashFailureKind why = TrashFailureKind::Other;
    auto moved =
        move_checked_path(path, now, settings_.trash_sys ? *settings_.trash_sys : system_trash_sys(), &why);
    if (const auto* error = std::get_if<std::string>(&moved)) {
      fail_path(index, path, "Error during a `trash` operation: " + *error, clean_kind_of(why));
      return;
    }
    moved_.emplace(normalize_path(path), bytes);
    ++paths_[index].moved;
  }

  // Whether a path moved earlier in this clean is `path` or holds it.
  bool moved_holding(const std::string& path) const {
    const std::string normalized = normalize_path(path);
    if (moved_.count(normalized)) return true;
    for (std::string_view up : folders_above(normalized))
      if (moved_.count(std::string(up))) return true;
    return false;
  }

  // The bytes of the paths moved earlier in this clean from inside `path`.
  uint64_t moved_from_inside(const std::string& path) const {
    std::string prefix = normalize_path(path);
    if (prefix != "/") prefix += '/';
    uint64_t sum = 0;
    for (auto it = moved_.lower_bound(prefix); it != moved_.end() && it->first.starts_with(prefix); ++it)
      add_bytes(sum, it->second);
    return sum;
  }

  // The bytes that moving `path` takes away. The plan's size serves when the
  // item is that one path (what the scan measured), less what earlier moves
  // of this clean already took from inside it. Otherwise the path is
  // measured now: the item's size then covers several paths, or a folder
  // whose contents go while the folder itself stays.
  uint64_t bytes_to_move(const CleanPlanItem& item, const std::string& path) const {
    const bool whole_item = item.paths.size() == 1 && item.finding.path && same_path(*item.finding.path, path);
    if (!whole_item) return path_size(path, never_cancelled());
    const uint64_t taken = moved_from_inside(path);
    return taken < item.size ? item.size - taken : 0;
  }

  static SkippedItem not_begun(const CleanPlanItem& item) {
    std::optional<std::string> path = item.finding.path;
    if (!path && !item.paths.empty()) path = item.paths.front();
    return {item.id, item.finding.title.en, std::move(path), std::string(kNotBegunClosing)};
  }

  void fail_path(size_t index, const std::string& path, std::string error,
                 std::optional<FailureKind> kind = std::nullopt) {
    ++paths_[index].stayed;
    report_.failures.push_back(new_clean_failure(plan_.items[index].finding, path, std::move(error), kind));
  }

  void run_commands(const CleanPlanItem& item, const CmdAction& action) {
    for (const auto& argv : action.cmds) {
      // Each vector of a command item is a step of its own: none is begun
      // once the program is closing.
      if (stop_requested(settings_.stop) && &argv != &action.cmds.front()) {
        report_.failures.push_back(new_clean_failure(
            item.finding, std::nullopt, display_command_line(argv) + ": " + std::string(kNotBegunClosing),
            std::nullopt));
        return;
      }
      if (auto error = run_one(argv)) {
        report_.failures.push_back(
            new_clean_failure(item.finding, std::nullopt, display_command_line(argv) + ": " + *error, std::nullopt));
        return;
      }
    }
    add_bytes(report_.command_freed_up_to, item.size);
    // Finished command items come before the trash items in the report.
    report_.cleaned_ids.push_back(item.id);
  }

  // Nothing when the vector ran and exited 0, else what went wrong. The
  // vector runs as it is, never through a shell.
  std::optional<std::string> run_one(const std::vector<std::string>& argv) const {
    if (argv.empty()) return std::string("empty command");
    if (!find_program(argv.front())) return argv.front() + " is not installed or not on PATH";
    const RunStop stop{settings_.stop, settings_.stop_grace, settings_.kill_after, settings_.tool_grace};
    CommandResult result =
        run_with_timeout(argv, settings_.command_limit, std::nullopt, {}, {}, kRunOutputCap, {}, stop);
    if (const auto* error = std::get_if<std::string>(&result)) return *error;
    const auto& output = std::get<CommandOutput>(result);
    if (!output.code || *output.code != 0) return command_exit_error(output);
    return std::nullopt;
  }

  const CleanPlan& plan_;
  const PathChecker& checker_;
  const CleanRunSettings& settings_;
  // What became of an item's paths (trash items only).
  struct PathOutcomes {
    size_t moved = 0;
    size_t stayed = 0;      // refused or failed: still in place
    size_t went_along = 0;  // gone with a folder moved earlier in this clean
    size_t vanished = 0;    // gone by someone else's hand
  };
  CleanReport report_;
  std::vector<PathOutcomes> paths_;
  size_t begun_ = 0;  // the items begun, in the plan's order
  // Every path moved so far (normalized), with the bytes its move took.
  std::map<std::string, uint64_t> moved_;
};

}  // namespace

std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::FinderNotAllowed: return "finderNotAllowed";
    case FailureKind::Cancelled: return "cancelled";
    case FailureKind::NeedsYou: return "needsYou";
    case FailureKind::DiskFull: return "diskFull";
    case FailureKind::NotAnswering: return "notAnswering";
  }
  return "needsYou";
}

CleanFailure new_clean_failure(const Finding& finding, std::optional<std::string> path, std::string error,
                               std::optional<FailureKind> kind) {
  return {finding.id, finding.title.en, std::move(path), std::move(error), kind};
}

std::string command_exit_error(const CommandOutput& output) {
  auto line = last_non_blank_line(output.stderr_text);
  if (!line) line = last_non_blank_line(output.stdout_text);
  const std::string code = output.code ? std::to_string(*output.code) : "signal";
  return "command exited with " + code + ": " + line.value_or("");
}

CleanReport execute_clean_plan(const CleanPlan& plan, const PathChecker& checker,
                               const CleanProgressCallback& progress, const CleanRunSettings& settings) {
  Execution execution(plan, checker, settings);
  const uint64_t n = plan.items.size();
  for (size_t i = 0; i < plan.items.size(); ++i) {
    // Checked only between items: an item begun is carried out whole.
    if (stop_requested(settings.stop)) break;
    progress(CleanProgress{i, n, plan.items[i].finding.title.en, false});
    execution.run_item(i);
  }
  CleanReport report = execution.finish();
  progress(CleanProgress{n, n, "", false});
  return report;
}

json to_json(const CleanFailure& failure) {
  json j = json::object();
  j["id"] = json_text(failure.id);
  j["title"] = json_text(failure.title);
  j["path"] = json_optional_text(failure.path);
  j["error"] = json_text(failure.error);
  j["kind"] = failure.kind ? json(failure_kind_name(*failure.kind)) : json(nullptr);
  return j;
}

json to_json(const std::vector<CleanFailure>& failures) { return json_list(failures); }

json to_json(const CleanReport& report) {
  json j = json::object();
  j["freed"] = report.freed;
  j["commandFreedUpTo"] = report.command_freed_up_to;
  j["cleanedIds"] = json_text_list(report.cleaned_ids);
  j["failures"] = to_json(report.failures);
  j["skipped"] = to_json(report.skipped);
  j["usedTrash"] = report.used_trash;
  j["trashHoldsItems"] = report.trash_holds_items ? json(*report.trash_holds_items) : json(nullptr);
  return j;
}

json to_json(const CleanProgress& progress) {
  json j = json::object();
  j["done"] = progress.done;
  j["total"] = progress.total;
  j["title"] = json_text(progress.title);
  j["finder"] = progress.finder;
  return j;
}

}  // namespace clarn
