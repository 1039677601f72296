/*
 * One mutex guards the optional wait; the runner replaces or clears it, and the window reads a
 * copy. The hurried flag is a separate atomic, so setting or reading it never takes the lock.
 */
#include "base/tool_grace.h"

namespace clarn {

void ToolGrace::waiting(Clock::time_point interrupt_at) {
  std::lock_guard lock(mutex_);
  wait_ = Wait{interrupt_at, false};
}

void ToolGrace::interrupted() {
  std::lock_guard lock(mutex_);
  // Replaced whole: a reader never sees a half-written wait.
  if (wait_) wait_ = Wait{wait_->interrupt_at, true};
}

void ToolGrace::ended() {
  std::lock_guard lock(mutex_);
  wait_.reset();
}

std::optional<ToolGrace::Wait> ToolGrace::wait() const {
  std::lock_guard lock(mutex_);
  return wait_;
}

std::chrono::seconds seconds_left(ToolGrace::Clock::time_point at, ToolGrace::Clock::time_point now) {
  if (at <= now) return std::chrono::seconds(0);
  // Rounds up: 1.2 seconds left shows 2, and exactly 0 seconds left shows 0.
  return std::chrono::ceil<std::chrono::seconds>(at - now);
}

}  // namespace clarn
