// Waiting for work on mounts only while it goes on or its mounts answer.
#include "disk/bounded_work.h"

#include <algorithm>

#include "disk/mount_probe.h"
#include "disk/path_compare.h"

namespace clarn {

namespace {

using Clock = std::chrono::steady_clock;

// How long a work may go without a step before its mounts are looked at:
// longer than an answer is trusted, so that each check looks afresh.
constexpr auto kCheckEvery = kMountAnswerTime;

// How often the wait looks up from its sleep (for `meanwhile`).
constexpr auto kMoment = std::chrono::milliseconds(100);

// The first mount of `mounts` that a fresh look finds not answering, but
// for those the work leaves out itself (`before`); "" when every one
// answers.
std::string silent_mount(const WorkMounts& mounts, const std::vector<std::string>& before) {
  MountWatch watch = mounts.table ? MountWatch(mounts.table()) : MountWatch();
  watch.look_at_trees(mounts.paths);
  const auto known = [&](const std::string& point) {
    return std::find(before.begin(), before.end(), point) != before.end();
  };
  for (const auto& point : watch.not_answering())
    if (!known(point) && std::any_of(mounts.paths.begin(), mounts.paths.end(), [&](const std::string& p) {
          return path_is_under(p, point) || path_is_under(point, p);
        }))
      return point;
  // A link on the way to a path may lead onto a mount the paths' text does
  // not name; the look named it as the way there.
  for (const auto& p : mounts.paths)
    if (left_out(p) && !known(p) && !known(not_answering_at_now(p))) return p;
  return {};
}

}  // namespace

std::vector<std::string> mounts_known_silent() { return not_answering_now(); }

void WorkProgress::looked() {
  auto now = not_answering_now();
  std::lock_guard hold(lock_);
  left_out_ = std::move(now);
}

std::vector<std::string> WorkProgress::left_out() const {
  std::lock_guard hold(lock_);
  return left_out_;
}

std::optional<std::string> wait_while_mounts_answer(BoundedWorkState& state, const WorkMounts& mounts,
                                                    const std::function<void()>& meanwhile) {
  uint64_t seen = state.progress.steps();
  auto check_at = Clock::now() + kCheckEvery;
  std::unique_lock hold(state.lock);
  for (;;) {
    const auto until = meanwhile ? std::min(check_at, Clock::now() + kMoment) : check_at;
    if (state.ended.wait_until(hold, until, [&] { return state.done; })) return std::nullopt;
    if (meanwhile) {
      hold.unlock();
      meanwhile();
      hold.lock();
    }
    if (Clock::now() < check_at) continue;
    check_at = Clock::now() + kCheckEvery;
    const uint64_t steps = state.progress.steps();
    if (steps != seen) {
      seen = steps;
      continue;
    }
    hold.unlock();
    std::vector<std::string> before = mounts.before;
    for (auto& point : state.progress.left_out()) before.push_back(std::move(point));
    const std::string silent = silent_mount(mounts, before);
    hold.lock();
    if (state.done) return std::nullopt;
    if (!silent.empty()) return silent;
    check_at = Clock::now() + kCheckEvery;
  }
}

}  // namespace clarn
