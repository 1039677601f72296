#pragma once
// Events on their way to the page. Any thread may push; the window drains
// the queue on its main thread, so events reach the page in the order they
// were pushed.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace clarn {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

class EventQueue {
 public:
  // Asks the owner to drain soon (on its own thread). Called at most once
  // between two drains, never under the queue's lock.
  using Wake = std::function<void()>;

  // Installs the wake-up; events pushed before it was installed are
  // announced right away.
  void set_wake(Wake wake);
  void push(std::string name, std::string payload_json);
  // Everything pushed so far, oldest first; the next push wakes again.
  std::vector<PageEvent> take_all();

 private:
  std::mutex mutex_;
  std::vector<PageEvent> pending_;
  Wake wake_;
  bool drain_requested_ = false;
};

}  // namespace clarn
