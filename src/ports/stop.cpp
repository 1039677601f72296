#include "ports/stop.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ports/process_handle.h"
#include "trash/syscalls.h"  // os_error_text

namespace clarn {

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitTick = 100ms;

// What the identification of the target in a fresh listing decided.
struct Identified {
  bool signal = false;  // the listed process may be signalled
  StopOutcome outcome = StopOutcome::Refused;
  std::optional<PortLock> lock;
};

// The fresh listing only says whether something with the listed pid, port
// and start second still listens, and whether it may be stopped. Which
// process that is, the listed entry's own start tick decides when it is
// signalled: a newcomer given the same pid within the same second matches
// here, never there.
Identified identify(const PortEntry& target, const std::vector<PortEntry>& fresh) {
  if (target.started_at != 0) {
    const auto same = std::find_if(fresh.begin(), fresh.end(), [&](const PortEntry& e) {
      return e.pid == target.pid && e.port == target.port && e.started_at == target.started_at;
    });
    if (same == fresh.end()) return {false, StopOutcome::Gone, std::nullopt};
    if (!same->lock) return {true, StopOutcome::Stopped, std::nullopt};
  }
  // No start time to match on, or the process is locked: refused, with the
  // lock of the fresh entry of the same id when it has one.
  const auto by_id =
      std::find_if(fresh.begin(), fresh.end(), [&](const PortEntry& e) { return e.id == target.id; });
  const auto lock = by_id != fresh.end() && by_id->lock ? *by_id->lock : PortLock::Unknown;
  return {false, StopOutcome::Refused, lock};
}

StopOutcome wait_for_end(const ProcessHandle& process, bool force, const StopWaits& waits) {
  const auto limit = force ? waits.after_kill : waits.after_term;
  const auto start = std::chrono::steady_clock::now();
  bool exit_seen = false;
  for (;;) {
    if (process.ended()) return StopOutcome::Stopped;
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent >= limit) return StopOutcome::StillRunning;
    const auto nap = std::min<std::chrono::milliseconds>(
        kWaitTick, std::chrono::ceil<std::chrono::milliseconds>(limit - spent));
    // The pidfd wakes the wait as the process exits; once it has fired it
    // stays readable, so later rounds sleep their tick instead.
    if (exit_seen) std::this_thread::sleep_for(nap);
    else exit_seen = process.wait_for_exit(nap);
  }
}

bool port_is_free(std::uint16_t port) {
  // Every listening entry of the kernel's tables counts, also those whose
  // holder this user cannot see.
  const auto tables = read_tcp_tables("/proc");
  return std::none_of(tables.begin(), tables.end(), [&](const TcpTableEntry& e) { return e.port == port; });
}

}  // namespace

Signalled signal_listed_process(std::uint32_t pid, std::uint64_t start_ticks, bool force, const StopWaits& waits) {
  if (static_cast<std::int32_t>(pid) <= 1) return {StopOutcome::Refused, "not a single process"};
  auto opened = ProcessHandle::open(pid, start_ticks);
  if (const int* err = std::get_if<int>(&opened)) {
    if (*err == ESRCH) return {StopOutcome::Gone, std::nullopt};
    return {StopOutcome::Failed, os_error_text(*err)};
  }
  const auto& process = std::get<ProcessHandle>(opened);
  if (const int err = process.send(force ? SIGKILL : SIGTERM); err != 0) {
    if (err == ESRCH) return {StopOutcome::Gone, std::nullopt};
    if (err == EPERM) return {StopOutcome::Refused, os_error_text(err)};
    return {StopOutcome::Failed, os_error_text(err)};
  }
  return {wait_for_end(process, force, waits), std::nullopt};
}

std::string_view stop_outcome_word(StopOutcome outcome) {
  static constexpr std::array<std::string_view, 5> kWords = {"stopped", "still_running", "gone", "refused", "failed"};
  return kWords[static_cast<std::size_t>(outcome)];
}

json to_json(const StopResult& r) {
  json j = json::object();
  j["id"] = r.id;
  j["outcome"] = stop_outcome_word(r.outcome);
  write_port_field(j, r.port);
  j["pid"] = r.pid;
  j["name"] = r.name;
  write_lock_field(j, r.lock);
  j["error"] = r.error ? json(*r.error) : json(nullptr);
  j["forced"] = r.forced;
  j["portFree"] = r.port_free;
  return j;
}

StopResult stop_dev_server(const PortEntry& target, bool force, const StopWaits& waits) {
  StopResult result;
  result.id = target.id;
  result.port = target.port;
  result.pid = target.pid;
  result.name = target.name;
  result.forced = force;

  const auto fresh = list_dev_servers();
  const Identified found = identify(target, fresh);
  if (found.signal) {
    auto signalled = signal_listed_process(target.pid, target.start_ticks, force, waits);
    result.outcome = signalled.outcome;
    result.error = std::move(signalled.error);
  } else {
    result.outcome = found.outcome;
    result.lock = found.lock;
  }
  result.port_free = port_is_free(target.port);
  return result;
}

}  // namespace clarn
