// The "analytics" thread: the only place where queued events are posted.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "analytics/analytics.h"

namespace clarn {

void run_analytics_sender(EventReceiver receiver, std::string client_id, bool debug,
                          AnalyticsTransport transport) noexcept {
  // Nothing may escape this thread; one failed batch is simply lost.
  for (;;) {
    try {
      std::optional<AnalyticsEvent> first = receiver.receive();
      if (!first) return;
      std::vector<AnalyticsEvent> batch;
      batch.push_back(std::move(*first));
      while (batch.size() < kMaxEventsPerPost) {
        auto next = receiver.try_receive();
        if (!next) break;
        batch.push_back(std::move(*next));
      }
      send_event_batch(transport, client_id, batch, debug, transport.queued_limit);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[analytics] a batch was dropped: %s\n", e.what());
    } catch (...) {
      std::fputs("[analytics] a batch was dropped\n", stderr);
    }
  }
}

std::thread start_analytics_sender(EventReceiver receiver, std::string client_id, bool debug,
                                   AnalyticsTransport transport) {
  try {
    std::thread thread(run_analytics_sender, std::move(receiver), std::move(client_id), debug,
                       std::move(transport));
    // Named here rather than inside, so the name is there as soon as the
    // thread exists.
    pthread_setname_np(thread.native_handle(), "analytics");
    return thread;
  } catch (const std::system_error&) {
    // The receiving end went away with the failed start: later events are
    // dropped when queued.
    return {};
  }
}

}  // namespace clarn
