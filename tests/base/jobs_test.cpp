// The pool for blocking work: jobs that block must not hold up the others.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/jobs.h"
#include "test_support.h"

namespace clarn::test {
namespace {

// Counts jobs in and holds them until opened.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ++finished_;
    changed_.notify_all();
  }
  bool wait_inside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return inside_ >= count; });
  }
  bool wait_finished(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return finished_ >= count; });
  }
  int inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int finished_ = 0;
  bool open_ = false;
};

TEST(JobPool, RunsManyBlockedJobsAtOnce) {
  JobPool pool;
  Gate gate;
  // Far more jobs than cores: each only returns once all have started.
  constexpr int kJobs = 96;
  for (int i = 0; i < kJobs; ++i) pool.submit([&] { gate.enter_and_wait(); });
  ASSERT_TRUE(gate.wait_inside(kJobs)) << gate.inside() << " of " << kJobs << " jobs started";
  gate.open();
  ASSERT_TRUE(gate.wait_finished(kJobs));
}

TEST(JobPool, QueuesJobsBeyondItsCapAndSurvivesAThrowingJob) {
  JobPool pool(2);
  Gate gate;
  pool.submit([] { throw std::runtime_error("escaped"); });
  // Three jobs that each hold their thread need three threads; a pool
  // without its cap has started the third by the time submit returns.
  for (int i = 0; i < 3; ++i) pool.submit([&] { gate.enter_and_wait(); });
  EXPECT_EQ(pool.thread_count(), 2u);
  ASSERT_TRUE(gate.wait_inside(2));
  EXPECT_EQ(gate.inside(), 2);  // the third waits for a free thread
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  ASSERT_TRUE(gate.wait_finished(3));
}

}  // namespace
}  // namespace clarn::test
