#pragma once
// Stopping a listed listening process, gently (SIGTERM) or by force
// (SIGKILL), after checking again that the same process still holds the
// port and may be stopped.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/json_writer.h"
#include "model/records.h"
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

// How long a stop waits for the process to end after its signal. Tests
// set waits of their own.
struct StopWaits {
  std::chrono::milliseconds after_term{5000};
  std::chrono::milliseconds after_kill{3000};
};

// What signalling one process came to, and the system's error text when
// it failed or was refused.
struct Signalled {
  StopOutcome outcome = StopOutcome::Failed;
  std::optional<std::string> error;
};

// Signals the process `pid` that started at `start_ticks` (clock ticks after
// boot), and only that one: SIGKILL when forced, else SIGTERM; then waits
// for it to end. A pid of 1 or less is refused ("not a single process"); a
// pid that has ended or now names another process is "gone".
Signalled signal_listed_process(std::uint32_t pid, std::uint64_t start_ticks, bool force,
                                const StopWaits& waits = {});

// Stops the process of `target` (a copy of a listed entry) and waits up to
// 5 s after SIGTERM or 3 s after SIGKILL for it to end. The listed entry
// decides which process that is: a process that holds its pid now but
// started at another clock tick is never signalled. Never fails: every
// failure is an outcome.
StopResult stop_dev_server(const PortEntry& target, bool force, const StopWaits& waits = {});

}  // namespace clarn
