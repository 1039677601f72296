// Carrying out a clean plan, item by item, on one thread.
#include "clean/execute.h"

#include "base/byte_sum.h"
#include "clean/checked_move.h"
#include "clean/left_in_place.h"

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

class Execution {
 public:
  Execution(const CleanPlan& plan, const PathChecker& checker, const CleanRunSettings& settings)
      : plan_(plan), checker_(checker), settings_(settings), stayed_(plan.items.size()) {
    report_.skipped = plan.skipped;
  }

  void run_item(size_t index) {
    const CleanPlanItem& item = plan_.items[index];
    if (std::holds_alternative<TrashAction>(item.finding.action)) {
      report_.used_trash = true;
      for (size_t k = 0; k < item.paths.size(); ++k) trash_path(index, k);
    } else if (const auto* cmd = std::get_if<CmdAction>(&item.finding.action)) {
      run_commands(item, *cmd);
    }
  }

  // Paths left in place are measured once, after everything has run.
  CleanReport finish() {
    for (size_t i = 0; i < plan_.items.size(); ++i) {
      const CleanPlanItem& item = plan_.items[i];
      if (!std::holds_alternative<TrashAction>(item.finding.action)) continue;
      uint64_t remaining = 0;
      bool known = true;
      for (const auto& path : stayed_[i]) {
        const auto size = left_in_place(path);
        if (!size) known = false;
        else add_bytes(remaining, *size);
      }
      if (known && remaining < item.size) add_bytes(report_.freed, item.size - remaining);
      if (stayed_[i].empty()) report_.cleaned_ids.push_back(item.id);
    }
    return std::move(report_);
  }

 private:
  void trash_path(size_t index, size_t k) {
    const CleanPlanItem& item = plan_.items[index];
    const std::string& path = item.paths[k];
    const SafetyResult checked = checker_(path);
    if (const auto* refusal = std::get_if<Refusal>(&checked)) {
      if (*refusal == Refusal::Gone) return;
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
    auto moved = move_checked_path(path, now, settings_.trash_sys ? *settings_.trash_sys : system_trash_sys());
    if (const auto* error = std::get_if<std::string>(&moved))
      fail_path(index, path, "Error during a `trash` operation: " + *error);
  }

  void fail_path(size_t index, const std::string& path, std::string error) {
    stayed_[index].push_back(path);
    report_.failures.push_back(new_clean_failure(plan_.items[index].finding, path, std::move(error), std::nullopt));
  }

  void run_commands(const CleanPlanItem& item, const CmdAction& action) {
    for (const auto& argv : action.cmds) {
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
    CommandResult result = run_with_timeout(argv, settings_.command_limit);
    if (const auto* error = std::get_if<std::string>(&result)) return *error;
    const auto& output = std::get<CommandOutput>(result);
    if (!output.code || *output.code != 0) return command_exit_error(output);
    return std::nullopt;
  }

  const CleanPlan& plan_;
  const PathChecker& checker_;
  const CleanRunSettings& settings_;
  CleanReport report_;
  // Per item, the paths left in place (trash items only).
  std::vector<std::vector<std::string>> stayed_;
};

json optional_text(const std::optional<std::string>& text) {
  return text ? json(lossy_utf8(*text)) : json(nullptr);
}

}  // namespace

std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::FinderNotAllowed: return "finderNotAllowed";
    case FailureKind::Cancelled: return "cancelled";
    case FailureKind::NeedsYou: return "needsYou";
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
    progress(CleanProgress{i, n, plan.items[i].finding.title.en, false});
    execution.run_item(i);
  }
  CleanReport report = execution.finish();
  progress(CleanProgress{n, n, "", false});
  return report;
}

json to_json(const CleanFailure& failure) {
  json j = json::object();
  j["id"] = lossy_utf8(failure.id);
  j["title"] = lossy_utf8(failure.title);
  j["path"] = optional_text(failure.path);
  j["error"] = lossy_utf8(failure.error);
  j["kind"] = failure.kind ? json(failure_kind_name(*failure.kind)) : json(nullptr);
  return j;
}

json to_json(const std::vector<CleanFailure>& failures) {
  json a = json::array();
  for (const auto& f : failures) a.push_back(to_json(f));
  return a;
}

json to_json(const CleanReport& report) {
  json j = json::object();
  j["freed"] = report.freed;
  j["commandFreedUpTo"] = report.command_freed_up_to;
  json ids = json::array();
  for (const auto& id : report.cleaned_ids) ids.push_back(lossy_utf8(id));
  j["cleanedIds"] = std::move(ids);
  j["failures"] = to_json(report.failures);
  j["skipped"] = to_json(report.skipped);
  j["usedTrash"] = report.used_trash;
  return j;
}

json to_json(const CleanProgress& progress) {
  json j = json::object();
  j["done"] = progress.done;
  j["total"] = progress.total;
  j["title"] = lossy_utf8(progress.title);
  j["finder"] = progress.finder;
  return j;
}

}  // namespace clarn
