// A small program for the ports tests that must run as another user: it
// lists the listening processes, or stops one, as that user sees them, and
// prints the answer as JSON.
//   ports_probe list
//   ports_probe stop PID PORT FORCE(0|1) [STARTED_AT]
// `stop` takes the entry of PID and PORT from a fresh listing; with
// STARTED_AT it builds the entry from the three numbers instead, as a
// listing taken earlier would have held it.
#include <cstdio>
#include <string>

#include "ports/port_entry.h"
#include "ports/stop.h"

using namespace clarn;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "list" && argc == 2) {
    std::printf("%s\n", dump_compact(to_json(list_dev_servers())).c_str());
    return 0;
  }
  if (mode != "stop" || (argc != 5 && argc != 6)) {
    std::fprintf(stderr, "usage: ports_probe list | stop PID PORT FORCE [STARTED_AT]\n");
    return 2;
  }
  const auto pid = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[3]));
  const bool force = std::string(argv[4]) == "1";
  PortEntry target;
  if (argc == 6) {
    target.pid = pid;
    target.port = port;
    target.started_at = std::stoull(argv[5]);
    target.id = std::to_string(pid) + ":" + argv[5] + ":" + argv[3];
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
  std::printf("%s\n", dump_compact(to_json(stop_dev_server(target, force))).c_str());
  return 0;
}
