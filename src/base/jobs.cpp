#include "base/jobs.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace clarn {

namespace {

// How long a thread with nothing to do waits for work before it ends.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

}  // namespace

struct JobPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t max_threads = 0;
  bool stopping = false;
};

namespace {

void run_one(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "clarn: a job failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "clarn: a job failed\n");
  }
}

// The loop of one pool thread. It holds the shared part alive by itself, so
// the pool object may go away while jobs still run.
void worker(std::shared_ptr<JobPool::Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->queue.empty()) {
      auto job = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      run_one(job);
      job = nullptr;  // the job's captures go before the next wait
      lock.lock();
      continue;
    }
    if (shared->stopping) break;
    ++shared->idle;
    const bool woken = shared->wake.wait_for(lock, kIdleLifetime, [&] {
      return !shared->queue.empty() || shared->stopping;
    });
    --shared->idle;
    if (!woken) break;
  }
  --shared->threads;
}

}  // namespace

JobPool::JobPool(std::size_t max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

JobPool::~JobPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
}

std::size_t JobPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

void JobPool::submit(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(job));
  if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    lock.unlock();
    shared_->wake.notify_one();
    return;
  }
  try {
    std::thread(worker, shared_).detach();
    ++shared_->threads;
  } catch (...) {
    if (shared_->threads > 0) return;  // a running thread will take it later
    shared_->queue.pop_back();
    throw;
  }
}

}  // namespace clarn
