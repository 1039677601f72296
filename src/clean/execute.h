#pragma once
// Carrying a clean plan out: each trash path checked once more and moved to
// the desktop Trash, each tool command run with a time limit, and a report
// of what that achieved. Nothing is ever deleted here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process_runner.h"
#include "base/stop_flag.h"
#include "base/tool_grace.h"
#include "clean/plan.h"

namespace clarn {

struct TrashSys;

// How long one argument vector of a tool command may run.
inline constexpr std::chrono::seconds kCleanCommandLimit{1800};
// How long a tool command that runs when the program is asked to close may
// still go on before it is interrupted (see RunStop).
inline constexpr std::chrono::seconds kToolStopGrace{30};
// How long an interrupted tool command may take to end before it is killed.
inline constexpr std::chrono::seconds kToolKillAfter{5};

// Why a failure happened, where the platform can tell. On Linux only
// DiskFull and NotAnswering are set, from the error number of the move:
// DiskFull when the Trash could not take a path because the disk is full
// (emptying the Trash is what frees room), NotAnswering when a mount on
// the way to the path or to its Trash does not answer (a network share or
// a disk that went away), so nothing of it was touched.
enum class FailureKind { FinderNotAllowed, Cancelled, NeedsYou, DiskFull, NotAnswering };
std::string_view failure_kind_name(FailureKind kind);

struct CleanFailure {
  std::string id;
  std::string title;
  std::optional<std::string> path;  // null for a command item
  std::string error;
  std::optional<FailureKind> kind;
  bool operator==(const CleanFailure&) const = default;
};

CleanFailure new_clean_failure(const Finding& finding, std::optional<std::string> path, std::string error,
                               std::optional<FailureKind> kind);

struct CleanReport {
  // Bytes that left their place in this clean: each moved path once, a path
  // that went with a folder moved earlier adds nothing.
  uint64_t freed = 0;
  uint64_t command_freed_up_to = 0;
  std::vector<std::string> cleaned_ids;  // command items first, then trash items
  std::vector<CleanFailure> failures;
  std::vector<SkippedItem> skipped;
  bool used_trash = false;
  // Whether the Trash holds anything after the clean, so that the page
  // offers to empty it only when that can win space back. Looked at only
  // when the clean used the Trash; nothing when it was not looked at or
  // could not be read.
  std::optional<bool> trash_holds_items;
  // Findings whose every path had disappeared (by someone else's hand) when
  // the clean came to them. Kept out of the JSON form; they stand in
  // `skipped` with the reason "no longer exists".
  std::vector<std::string> gone_ids;
};

struct CleanProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string title;  // empty in the final record
  bool finder = false;
};

// Called on the executing thread, once per item and once at the end.
using CleanProgressCallback = std::function<void(const CleanProgress&)>;

// What the execution reaches outside: the limit of each tool command and the
// system calls of the Trash move. Tests shorten the one and swap the other.
struct CleanRunSettings {
  std::chrono::nanoseconds command_limit = kCleanCommandLimit;
  const TrashSys* trash_sys = nullptr;  // the real calls when unset
  // Set when the program is closing: no item is begun after it, and a tool
  // command running then is interrupted after `stop_grace`. Never cleared.
  const StopFlag* stop = nullptr;
  std::chrono::nanoseconds stop_grace = kToolStopGrace;
  // How long an interrupted tool command may take to end before it is
  // killed.
  std::chrono::nanoseconds kill_after = kToolKillAfter;
  // Where a tool command's grace stands, for the window to show; the user
  // cuts the grace short there.
  ToolGrace* tool_grace = nullptr;
};

// Never fails as a whole: every problem is a failure in the report and the
// work goes on with the next path, command or item, until `stop` is set:
// the items not begun then are told under skipped (kNotBegunClosing).
CleanReport execute_clean_plan(const CleanPlan& plan, const PathChecker& checker,
                               const CleanProgressCallback& progress, const CleanRunSettings& settings = {});

// "command exited with {code or signal}: {last non-blank output line}".
std::string command_exit_error(const CommandOutput& output);

json to_json(const CleanFailure& failure);
json to_json(const std::vector<CleanFailure>& failures);
json to_json(const CleanReport& report);
json to_json(const CleanProgress& progress);

}  // namespace clarn
