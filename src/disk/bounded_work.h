#pragma once
// Work that reads a mount which may stop answering at any moment: a
// volume's Trash folder, a share mounted in the home. A look just before
// the work (disk/mount_probe.h) cannot promise that the work will not wait:
// the server may go away the next instant, and once it has read a request
// the kernel waits for its answer for good, holding the thread that asked,
// which nothing can end. So such work runs on a thread of its own that
// owns everything it touches, and the caller waits for it only as long as
// it goes on or its mounts keep answering: every so often, once the work
// has not moved on since the last time, its mounts are looked at afresh,
// and when one of them does not answer the work is left to itself and the
// caller goes on without its outcome. That mount is then named not
// answering, process wide, so that later work leaves it out at once. A
// thread so left stays stuck in the kernel until the mount answers or its
// connection is cut; it never holds anything of the caller's, and the
// program ends without waiting for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "disk/mount_table.h"

namespace clarn {

// How the work tells that it goes on: each step it counts. And which
// mounts it leaves out itself: a work that looked at the mounts it is
// about to walk (a share mounted inside a Trash item) leaves out those
// found not answering then, which are no reason to give it up.
class WorkProgress {
 public:
  void step() { steps_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t steps() const { return steps_.load(std::memory_order_relaxed); }
  // Takes the mounts known not to answer now as left out by the work.
  void looked();
  std::vector<std::string> left_out() const;

 private:
  std::atomic<uint64_t> steps_{0};
  mutable std::mutex lock_;
  std::vector<std::string> left_out_;
};

// What a bounded work shares with its thread.
struct BoundedWorkState {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  WorkProgress progress;
};

// The mounts a work needs: every mount that holds one of `paths` or lies
// at or below one of them, as the table from `table` lists them (the
// kernel's when it is empty), but for those already known not to answer
// when the work began (`before`), which the work leaves out itself.
struct WorkMounts {
  std::vector<std::string> paths;
  std::function<std::vector<MountEntry>()> table;
  std::vector<std::string> before = {};
};

// The mount points known not to answer now (disk/mount_probe.h), as a
// work's `before`.
std::vector<std::string> mounts_known_silent();

// Waits for the work of `state` to end, as long as it goes on or a fresh
// look finds every mount of `mounts` answering.
// `meanwhile`, when given, is called every moment of the wait. The mount
// point found not answering when the work was given up, or nothing when
// the work ended.
std::optional<std::string> wait_while_mounts_answer(BoundedWorkState& state, const WorkMounts& mounts,
                                                    const std::function<void()>& meanwhile = {});

// One piece of such work and its outcome.
template <typename T>
class BoundedWork {
 public:
  // Starts `work` now on a thread of its own; where no thread can be had,
  // runs it here. `work` is handed the progress to count its steps on
  // (which lives as long as anyone holds it), and must own everything it
  // touches.
  using Work = std::function<T(const std::shared_ptr<WorkProgress>&)>;
  BoundedWork(WorkMounts mounts, Work work)
      : mounts_(std::move(mounts)), shared_(std::make_shared<Shared>()) {
    mounts_.before = mounts_known_silent();
    try {
      std::thread([shared = shared_, work] { run(shared, work); }).detach();
    } catch (const std::system_error&) {
      run(shared_, work);
    }
  }

  // The work's outcome once it ended; nothing when it was left to itself
  // (`silent`, when given, then gets the mount point that does not
  // answer). `meanwhile` as for wait_while_mounts_answer. A failure the
  // work threw is thrown here.
  std::optional<T> wait(std::string* silent = nullptr, const std::function<void()>& meanwhile = {}) {
    const auto left = wait_while_mounts_answer(shared_->state, mounts_, meanwhile);
    if (left) {
      if (silent) *silent = *left;
      return std::nullopt;
    }
    std::lock_guard hold(shared_->state.lock);
    if (shared_->failure) std::rethrow_exception(shared_->failure);
    return std::move(shared_->outcome);
  }

 private:
  struct Shared {
    BoundedWorkState state;
    std::optional<T> outcome;
    std::exception_ptr failure;
  };

  static void run(const std::shared_ptr<Shared>& shared, const Work& work) {
    std::optional<T> outcome;
    std::exception_ptr failure;
    try {
      outcome.emplace(work(std::shared_ptr<WorkProgress>(shared, &shared->state.progress)));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard hold(shared->state.lock);
      shared->outcome = std::move(outcome);
      shared->failure = failure;
      shared->state.done = true;
    }
    shared->state.ended.notify_all();
  }

  WorkMounts mounts_;
  std::shared_ptr<Shared> shared_;
};

// How many times at the most a walk runs, each past the shares that stopped
// answering in the runs before.
inline constexpr int kRunsPastSilentShares = 3;

// A walk over mounts that may stop answering at any moment (the scan's
// scanners, the media folders' walk), run as bounded work. A share that
// stops answering in the middle of the walk holds its thread in the kernel
// for good; left to itself there, the walk runs again from the start,
// `work_of(run)` giving it afresh (looking at the mounts anew, so that it
// leaves that share out and finds what lies beside it), as often as another
// share stops so, kRunsPastSilentShares times at the most and while
// `again()` holds. `went_silent` is told each share a run was left waiting
// on. The outcome of the run that ended; nothing when every run was left
// waiting. A failure the work threw is thrown here.
template <typename T>
std::optional<T> run_past_silent_shares(const WorkMounts& mounts,
                                        const std::function<typename BoundedWork<T>::Work(int run)>& work_of,
                                        const std::function<void(const std::string&)>& went_silent,
                                        const std::function<bool()>& again) {
  for (int run = 0; run < kRunsPastSilentShares; ++run) {
    if (run > 0 && !again()) break;
    BoundedWork<T> work(mounts, work_of(run));
    std::string silent;
    if (auto outcome = work.wait(&silent)) return outcome;
    went_silent(silent);
  }
  return std::nullopt;
}

}  // namespace clarn
