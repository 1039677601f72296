/*
 * Builds the address a page is reloaded with, counts reloads within a sliding period, keeps the
 * latest event of each name for a reloaded page, and picks the web engine's rendering path.
 */
#include "page/page_recovery.h"

#include <cstdlib>

#include "base/parse_number.h"

namespace clarn {

std::string reloaded_page_uri(std::string_view start_uri) {
  std::string uri(start_uri.substr(0, start_uri.find('#')));
  uri += '#';
  uri += kReloadedFragment;
  return uri;
}

bool ReloadBudget::take(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= period_) reloads_.pop_front();
  // The loop above drops reloads at least a period old. With 3 per minute and reloads at 0s, 10s
  // and 20s, a reload at 50s is refused and one at 60s is allowed.
  if (reloads_.size() >= max_reloads_) return false;
  reloads_.push_back(now);
  return true;
}

std::optional<std::chrono::seconds> test_reload_period(bool automation, const char* period_env) {
  if (!automation || period_env == nullptr) return std::nullopt;
  const auto seconds = parse_unsigned<uint32_t>(period_env);
  if (!seconds || *seconds == 0 || *seconds > 86400) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

void LatestEvents::note(const PageEvent& event) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->name == event.name) {
      // Erasing an earlier event of the same name, then appending, keeps one event per name in the
      // order of last arrival.
      events_.erase(it);
      break;
    }
  }
  events_.push_back(event);
}

void choose_rendering_path() {
  // The third argument 0 keeps a value that is already set.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace clarn
