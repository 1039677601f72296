#pragma once
// Stopping a listed listening process, gently (SIGTERM) or by force
// (SIGKILL), after checking again that the same process still holds the
// port and may be stopped.
#include <cstdint>
#include <optional>
#include <string>

#include "model.h"
#include "ports/port_entry.h"

namespace clarn {

enum class StopOutcome { Stopped, StillRunning, Gone, Refused, Failed };

// "stopped", "still_running", "gone", "refused", "failed".
std::string_view stop_outcome_word(StopOutcome outcome);

// The outcome of one stop request. The fields are in their JSON order.
struct StopResult {
  std::string id;
  StopOutcome outcome = StopOutcome::Failed;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string name;
  std::optional<PortLock> lock;  // set only when refused for a lock
  std::optional<std::string> error;
  bool forced = false;
  bool port_free = false;  // afterwards no listening TCP socket uses the port
};

json to_json(const StopResult& result);

// Stops the process of `target` (a copy of a listed entry) and waits up to
// 5 s after SIGTERM or 3 s after SIGKILL for it to end. Never fails: every
// failure is an outcome.
StopResult stop_dev_server(const PortEntry& target, bool force);

}  // namespace clarn
