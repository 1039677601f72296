#pragma once
// What the window does when the web process that shows the page ends under
// it (a crash, or its memory limit): the page is loaded again with a mark
// that tells it so, it gets the latest event of each kind it missed, and a
// page that keeps ending is not reloaded forever. Kept free of GTK so it can
// be tested without a display.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/event_queue.h"

namespace clarn {

// The fragment of the address a page is reloaded with after its renderer
// ended. The page shows once that it was reloaded and drops the fragment.
inline constexpr std::string_view kReloadedFragment = "reloaded";

// `start_uri` without any fragment of its own, with "#reloaded".
std::string reloaded_page_uri(std::string_view start_uri);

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

// The latest event of each name, in the order of their last arrival: what a
// reloaded page is handed, so that it learns the state of work still
// running (a scan's progress) although it missed the events before.
class LatestEvents {
 public:
  void note(const PageEvent& event);
  const std::vector<PageEvent>& in_order() const { return events_; }

 private:
  std::vector<PageEvent> events_;  // one per name; a few names only
};

// Sets the rendering choice of the window's web engine before it starts:
// painting and compositing without OpenGL, which under a software GL (Mesa's
// llvmpipe) has crashed the page's renderer. A value the user set for the
// same variable is kept. Call before any other thread runs (the environment
// is not safe to change while another thread reads it).
void choose_rendering_path();

}  // namespace clarn
