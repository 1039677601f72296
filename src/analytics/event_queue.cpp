/*
 * A one-to-one FIFO of analytics events between threads. make_event_queue returns a sender and a
 * receiver that share one channel, whose deque and two flags are guarded by its mutex. send
 * appends an event and wakes the receiver. receive blocks until an event is queued or the sender
 * has closed, and still drains events left behind after that close. Closing the receiver clears
 * the queue and makes later sends fail.
 */
#include "analytics/event_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace clarn {

namespace detail {
struct EventChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AnalyticsEvent> events;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

EventSender::EventSender(std::shared_ptr<detail::EventChannel> channel) : channel_(std::move(channel)) {}

// Closes its own channel before taking the other's, so the peer of the old channel sees the end.
EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventSender::~EventSender() { close(); }

// Resetting channel_ makes a second close, or a close after a move, do nothing.
void EventSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  channel_->ready.notify_all();
  channel_.reset();
}

// Returns false, dropping the event, when this end is closed or moved from, or when the receiver
// is gone.
bool EventSender::send(AnalyticsEvent event) {
  if (!channel_) return false;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return false;
    channel_->events.push_back(std::move(event));
  }
  channel_->ready.notify_one();
  return true;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannel> channel) : channel_(std::move(channel)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    // Nobody will read what is left; free it now.
    channel_->events.clear();
  }
  channel_.reset();
}

std::optional<AnalyticsEvent> EventReceiver::receive() {
  if (!channel_) return std::nullopt;
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait(lock, [&] { return !channel_->events.empty() || channel_->sender_gone; });
  // Reached empty only when the sender is gone, so nothing here means the stream has ended.
  if (channel_->events.empty()) return std::nullopt;
  AnalyticsEvent event = std::move(channel_->events.front());
  channel_->events.pop_front();
  return event;
}

// Never blocks, so nothing cannot tell an empty queue from a closed sender.
std::optional<AnalyticsEvent> EventReceiver::try_receive() {
  if (!channel_) return std::nullopt;
  std::lock_guard lock(channel_->mutex);
  if (channel_->events.empty()) return std::nullopt;
  AnalyticsEvent event = std::move(channel_->events.front());
  channel_->events.pop_front();
  return event;
}

std::pair<EventSender, EventReceiver> make_event_queue() {
  auto channel = std::make_shared<detail::EventChannel>();
  return {EventSender(channel), EventReceiver(channel)};
}

}  // namespace clarn
