#pragma once
// What a page loaded again after its renderer ended is handed, and the
// rules of loading it again: its address (the view and language the page
// before it showed, marked as reloaded), the reload budget, and the board
// of the core's work, which keeps for each kind of work whether it runs,
// its progress and an outcome no page has shown yet. Kept free of GTK so it
// can be tested without a display.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/busy_kind.h"
#include "page/event_queue.h"

namespace clarn {

// The parameter of the address's fragment that marks a page loaded again
// after its renderer ended. The page shows once that it was reloaded and
// drops the mark.
inline constexpr std::string_view kReloadedMark = "reloaded";

// The page keeps what it shows in its address's fragment, as parameters
// ("view=trash&lang=vi"), where the window still finds it once the page is
// gone. The address a page is loaded again with: `start_uri` without a
// fragment of its own, then "#reloaded" and the parameters of `last_uri`'s
// fragment (the mark itself left out). A fragment holding anything beyond
// the characters such parameters are written with, or longer than the page
// ever writes, is not carried over.
std::string reloaded_page_uri(std::string_view start_uri, std::string_view last_uri = {});

// The language the page at `uri` shows, when its fragment names one of its
// two ("en" or "vi").
std::optional<std::string> page_language(std::string_view uri);

// At most `max_reloads` reloads within any `period`: a page whose renderer
// ends each time it loads is left alone once the budget is spent, instead
// of being reloaded forever.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxReloads = 3;
  static constexpr Clock::duration kPeriod = std::chrono::minutes(1);

  explicit ReloadBudget(size_t max_reloads = kMaxReloads, Clock::duration period = kPeriod)
      : max_reloads_(max_reloads), period_(period) {}

  // True when a reload at `now` is within the budget, and counts it.
  bool take(Clock::time_point now);
  // The user asked for the page again: earlier reloads no longer count.
  void reset() { reloads_.clear(); }
  size_t max_reloads() const { return max_reloads_; }
  Clock::duration period() const { return period_; }

 private:
  size_t max_reloads_;
  Clock::duration period_;
  std::deque<Clock::time_point> reloads_;  // those within the last period
};

// The window tests let a page end several times in a row without depending
// on how fast the machine reloads it: under automation only,
// CLARN_TEST_RELOAD_PERIOD gives the budget's period in seconds (1 to
// 86400). A normal start always uses the default.
std::optional<std::chrono::seconds> test_reload_period(bool automation, const char* period_env);

// Under automation only, CLARN_TEST_WIDGETS names a file into which the
// window writes what it draws itself (texts and places of its message once
// the page is left alone), so that a test reads and presses it as a user
// does. An absolute path, or nothing.
std::optional<std::string> test_widgets_file(bool automation, const char* path_env);

// The event a work's start and end are told with, live:
// {"kind","command","call","running"}. `kind` is one of "scan", "clean",
// "trash", "compress" or "uninstall"; `call` is the page's id of the call
// that started it.
inline constexpr std::string_view kWorkEvent = "work";
// The event that hands a page what it missed: {"works":[...]}, one entry
// per kind, each {"kind","command","call","running"} with the work's
// progress events' payloads ("progress", a running work's) or its answer's
// envelope ("answer", an ended work's).
inline constexpr std::string_view kHandoverEvent = "handover";

// The core's work as a page would have heard it, fed on the window's main
// thread: every event on its way to the page in the order the page would
// have heard it, each answer, and the page's word that it has shown an
// outcome. One entry per kind of work (the busy gate runs one work at a
// time; a new start of a kind replaces its entry).
//
// The page's word may come before the answer it speaks of is recorded: the
// page shows an answer as it takes it, and its word reaches the window
// before the window learns that the page took the answer. The two are
// matched in either order.
class WorkBoard {
 public:
  // An event on its way to the page: a work's start or end, or the
  // progress of the work running.
  void note(const PageEvent& event);
  // The answer of `call` came, whether a page took it or not: a page may
  // end after taking an answer and before showing it. A work's is kept
  // (true) until a page says it has shown it; any other call's is not
  // (false), nor one a page has said already it has shown.
  bool answer(std::string_view call, std::string envelope);
  // A page has shown the outcome of `call` (its result, or its rejection):
  // no page is handed it again, whether its answer is recorded yet or not.
  void shown(std::string_view call);
  // What a page loaded again is handed: every work still running with its
  // progress (a scan's latest of each scanner, else the latest), and every
  // outcome no page has shown. Nothing when there is neither.
  std::optional<PageEvent> handover() const;
  // The handover of the one work started by `call`, for a page that is
  // listening already.
  std::optional<PageEvent> handover_of(std::string_view call) const;

 private:
  struct Work {
    BusyKind kind;
    std::string command, call;
    bool running = false;
    // Progress payloads, each under its key (a scan's scanner; one entry
    // for the others), in the order they first came.
    std::vector<std::pair<std::string, std::string>> progress;
    std::optional<std::string> outcome;  // the answer's envelope, not yet shown
    // A page has shown the outcome: its answer, recorded after, is not kept.
    bool shown = false;
  };
  Work* find_call(std::string_view call);
  static bool handed(const Work& work) { return work.running || work.outcome.has_value(); }
  static PageEvent handover_from(const std::vector<const Work*>& works);

  std::vector<Work> works_;
};

}  // namespace clarn
