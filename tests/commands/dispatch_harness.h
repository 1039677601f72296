#pragma once
// Drives the dispatcher the way the window does: calls by name with a JSON
// arguments text, answers through a reply, events into a recording sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/command.h"
#include "commands/dispatcher.h"
#include "scan/driver.h"
#include "test_support.h"

namespace clarn::test {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class EventRecorder {
 public:
  EventSink sink() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::move(payload)});
    };
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// What a call got back, and whether the busy gate was free at that moment.
struct Answered {
  InvokeAnswer answer;
  bool gate_taken_at_answer = false;
};

// The calls whose jobs the pool may still hold. Each call's reply carries a
// token; the pool thread lets go of its copy of the reply only once the
// job is over and everything it held is gone, so the last token ends when
// the job is done with the shared state, its stop flags included. An
// answer comes before that, from inside the job.
class JobsInFlight {
 public:
  class Token {
   public:
    explicit Token(std::shared_ptr<JobsInFlight> owner) : owner_(std::move(owner)) {
      std::lock_guard lock(owner_->mutex_);
      ++owner_->count_;
    }
    ~Token() {
      std::lock_guard lock(owner_->mutex_);
      --owner_->count_;
      owner_->changed_.notify_all();
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

   private:
    std::shared_ptr<JobsInFlight> owner_;
  };

  // False when a job still runs after `patience`.
  bool wait_all(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class Harness {
 public:
  explicit Harness(CommandDeps deps = default_command_deps(), bool scan_on_start = false)
      : state_(make_app_state(scan_on_start)),
        dispatcher_(make_dispatcher_with(state_, recorder_.sink(), deps, work_recorder_.sink())) {}

  // The shared state, the recorders the jobs send to and the dispatcher go
  // only once no job holds them any more: a test that ends with its answer
  // must not pull them from under a job that is still finishing.
  ~Harness() {
    if (!in_flight_->wait_all(kPatience)) ADD_FAILURE() << "a job of the test was still running at its end";
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Starts a call; the future holds its answer. `id` is the page's id of
  // the call.
  std::future<Answered> start(const std::string& cmd, const std::string& args_json = "{}",
                              const std::string& id = {}) {
    auto promise = std::make_shared<std::promise<Answered>>();
    auto future = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto busy = state_->busy_flag;
    auto token = std::make_shared<JobsInFlight::Token>(in_flight_);
    dispatcher_->invoke(InvokeCall{cmd, args_json, id}, [promise, calls, busy, token](InvokeAnswer answer) {
      if (calls->fetch_add(1) != 0) ADD_FAILURE() << "a call was answered twice";
      else promise->set_value({std::move(answer), busy->load()});
    });
    return future;
  }

  static Answered wait(std::future<Answered>& future) {
    if (future.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {InvokeAnswer::reject("no answer"), false};
    }
    return future.get();
  }

  InvokeAnswer call(const std::string& cmd, const std::string& args_json = "{}", const std::string& id = {}) {
    auto future = start(cmd, args_json, id);
    return wait(future).answer;
  }

  AppState& state() { return *state_; }
  // What the window's end has of the work the calls started.
  WorkControl& work() { return *dispatcher_; }
  std::vector<RecordedEvent> events() const { return recorder_.events(); }
  // The notices of busy jobs starting and ending, in order.
  std::vector<RecordedEvent> work_events() const { return work_recorder_.events(); }

 private:
  std::shared_ptr<JobsInFlight> in_flight_ = std::make_shared<JobsInFlight>();
  EventRecorder recorder_;
  EventRecorder work_recorder_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<WindowCommands> dispatcher_;
};

inline ::testing::AssertionResult IsValue(const InvokeAnswer& a, const std::string& body) {
  if (a.ok && a.body == body) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (a.ok ? "value " : "rejection ") << a.body << ", wanted value " << body;
}

inline ::testing::AssertionResult IsRejection(const InvokeAnswer& a, const std::string& text) {
  if (!a.ok && a.body == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (a.ok ? "value " : "rejection ") << a.body << ", wanted rejection "
                                       << text;
}

// A scan through the real driver whose one scanner holds the job until the
// test lets it go, so calls can be made while a busy job runs. A set cancel
// flag also lets it go, and the driver then reports the scan cancelled.
class HeldScan {
 public:
  ScanRunner runner() {
    return [this](const ScanOptions& options, std::shared_ptr<std::atomic<bool>> cancel,
                  const ScanProgressCallback& progress) {
      const std::vector<ScannerInfo> registry = {{"held", "Held scanner", [this](const ScanContext& ctx) {
                                                    hold(ctx);
                                                    return std::vector<Finding>{};
                                                  }}};
      return run_scan_with(registry, options, std::move(cancel), progress);
    };
  }
  // Waits until `count` scans have entered their job.
  void wait_entered(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] { return entered_ >= count; })) << "scan never started";
  }
  // Lets the running scan finish.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Wakes a waiting scan so it can see its cancel flag.
  void poke() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  void hold(const ScanContext& ctx) {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || ctx.cancelled(); });
    released_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

inline const char* kGoodOptions =
    R"({"options":{"days":90,"minMb":100,"largeMb":500,"roots":[],"only":[]}})";

}  // namespace clarn::test
