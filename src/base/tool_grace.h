#pragma once
// A tool's own command that runs when the program is closing is given time
// to end by itself before it is interrupted (RunStop in process_runner.h).
// Its runner tells here where that wait stands, so that the window can
// count the seconds down for the user, and the user can cut the wait short
// here. Safe to use from any thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace clarn {

class ToolGrace {
 public:
  using Clock = std::chrono::steady_clock;

  // The command waited for: when it is to be interrupted, and whether it
  // already was (it then has a short while to end before it is killed).
  struct Wait {
    Clock::time_point interrupt_at{};
    bool interrupted = false;
    bool operator==(const Wait&) const = default;
  };

  // The runner's side. `waiting` when a command's grace begins, then
  // `interrupted` when it is interrupted, and `ended` once the command has
  // ended, however it ended.
  void waiting(Clock::time_point interrupt_at);
  void interrupted();
  void ended();

  // The window's side: the command waited for now, if any.
  std::optional<Wait> wait() const;
  // The user asks that the command be interrupted at once. For good: the
  // program is closing, and a command whose grace begins later is
  // interrupted at once as well.
  void hurry() { hurried_.store(true); }
  bool hurried() const { return hurried_.load(); }

 private:
  mutable std::mutex mutex_;
  std::optional<Wait> wait_;
  std::atomic<bool> hurried_{false};
};

// The whole seconds from `now` until `at`, a second begun counting as one,
// and none below 0: what a countdown shows.
std::chrono::seconds seconds_left(ToolGrace::Clock::time_point at, ToolGrace::Clock::time_point now);

}  // namespace clarn
