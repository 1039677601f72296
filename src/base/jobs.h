#pragma once
// The pool for blocking work: every asynchronous command hands its work to
// one job here. A job may block for a long time on a tool or a whole scan,
// so the pool starts another thread whenever no idle one is free, up to a
// generous cap; jobs beyond the cap wait in order. Idle threads end after a
// while, and the pool never waits for a running job when it goes away.
#include <cstddef>
#include <functional>
#include <memory>

namespace clarn {

class JobPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 256;

  explicit JobPool(std::size_t max_threads = kDefaultMaxThreads);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Queues `job`. Throws std::system_error when no thread can run it (the
  // job is dropped then, unrun). An exception escaping `job` is caught and
  // written to standard error; callers catch their own first.
  void submit(std::function<void()> job);

  // Threads started and not yet ended, idle ones included. A thread is
  // counted from the moment submit() starts it.
  std::size_t thread_count() const;

  // The queue and its threads; they keep it alive while they run.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace clarn
