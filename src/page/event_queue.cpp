/*
 * Queues page events under one mutex. The wake callback is called at most once between drains:
 * drain_requested_ is set when it is called and cleared by take_all. The callback is copied and
 * run only after the lock is released, so it may call back into the queue.
 */
#include "page/event_queue.h"

#include <utility>

namespace clarn {

void EventQueue::set_wake(Wake wake) {
  Wake to_call;
  {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    if (wake_ && !pending_.empty() && !drain_requested_) {
      drain_requested_ = true;
      to_call = wake_;
    }
  }
  if (to_call) to_call();
}

void EventQueue::push(std::string name, std::string payload_json) {
  Wake to_call;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(name), std::move(payload_json)});
    if (wake_ && !drain_requested_) {
      drain_requested_ = true;
      to_call = wake_;
    }
  }
  if (to_call) to_call();
}

std::vector<PageEvent> EventQueue::take_all() {
  std::lock_guard lock(mutex_);
  drain_requested_ = false;
  return std::exchange(pending_, {});
}

}  // namespace clarn
