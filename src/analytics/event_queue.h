#pragma once
// The unbounded first-in-first-out channel between the commands and the
// analytics sender thread. Adding never blocks. Each end closes the channel
// when it goes away: a receiver then sees the end, a sender drops events.
#include <memory>
#include <optional>
#include <utility>

#include "analytics/event.h"

namespace clarn {

namespace detail {
struct EventChannel;
}

class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::EventChannel> channel);
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&&) noexcept;
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  ~EventSender();
  // False (and the event dropped) when the receiver is gone.
  bool send(AnalyticsEvent event);

 private:
  void close();
  std::shared_ptr<detail::EventChannel> channel_;
};

class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventChannel> channel);
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();
  // Waits for the next event; nothing once the sender is gone and the
  // channel is empty.
  std::optional<AnalyticsEvent> receive();
  // The next event if one is waiting, without waiting.
  std::optional<AnalyticsEvent> try_receive();

 private:
  void close();
  std::shared_ptr<detail::EventChannel> channel_;
};

std::pair<EventSender, EventReceiver> make_event_queue();

}  // namespace clarn
