// A small program for the ports tests that must run as another user: it
// lists the listening processes, or stops one, as that user sees them, and
// prints the answer as JSON.
//   ports_probe list
//   ports_probe stop PID PORT FORCE(0|1) [STARTED_AT [START_TICKS]] [--wait-ms N]
// `stop` takes the entry of PID and PORT from a fresh listing; with
// STARTED_AT (and START_TICKS) it builds the entry from those numbers
// instead, as a listing taken earlier would have held it. --wait-ms
// sets the wait for the process to end in place of the program's own.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ports/port_entry.h"
#include "ports/stop.h"

using namespace clarn;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  StopWaits waits;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--wait-ms") continue;
    const std::chrono::milliseconds wait(std::stoul(args[i + 1]));
    waits = {wait, wait};
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    break;
  }
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "list" && args.size() == 1) {
    std::printf("%s\n", dump_compact(to_json(list_dev_servers())).c_str());
    return 0;
  }
  if (mode != "stop" || args.size() < 4 || args.size() > 6) {
    std::fprintf(stderr, "usage: ports_probe list | stop PID PORT FORCE [STARTED_AT [START_TICKS]] [--wait-ms N]\n");
    return 2;
  }
  const auto pid = static_cast<std::uint32_t>(std::stoul(args[1]));
  const auto port = static_cast<std::uint16_t>(std::stoul(args[2]));
  const bool force = args[3] == "1";
  PortEntry target;
  if (args.size() >= 5) {
    target.pid = pid;
    target.port = port;
    target.started_at = std::stoull(args[4]);
    if (args.size() == 6) target.start_ticks = std::stoull(args[5]);
    target.id = args[1] + ":" + args[4] + ":" + args[2];
  } else {
    bool found = false;
    for (const auto& e : list_dev_servers()) {
      if (e.pid == pid && e.port == port) target = e, found = true;
    }
    if (!found) {
      std::fprintf(stderr, "ports_probe: %u is not listed on port %u\n", pid, port);
      return 3;
    }
  }
  std::printf("%s\n", dump_compact(to_json(stop_dev_server(target, force, waits))).c_str());
  return 0;
}
