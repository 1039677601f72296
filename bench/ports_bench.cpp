// The measuring stick for the port listing: bench/ports-bench.sh runs it
// against `ss -ltnp` on the same listening load. Built with everything,
// never run by ctest.
//   clarn-ports-bench RUNS
// Builds RUNS fresh listings in this process and prints the number of
// entries, then the median, the best and the first time of one listing in
// milliseconds (the first pays for loading the user database and starting
// the pool's threads). RUNS 0 only starts and ends the program, which shows what
// starting it costs.
//   clarn-ports-bench stop PID PORT
// Takes the entry of PID on PORT from a listing, then times what the stop
// command does with it (the stop by force, then the fresh listing it
// answers) and prints the milliseconds and the outcome.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ports/port_entry.h"
#include "ports/stop.h"

namespace {

int time_stop(std::uint32_t pid, std::uint16_t port) {
  clarn::PortEntry target;
  bool found = false;
  for (const auto& e : clarn::list_dev_servers())
    if (e.pid == pid && e.port == port) target = e, found = true;
  if (!found) {
    std::fprintf(stderr, "clarn-ports-bench: %u is not listed on port %u\n", pid, port);
    return 3;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto result = clarn::stop_dev_server(target, true);
  const auto fresh = clarn::list_dev_servers();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %s %zu\n", ms, std::string(clarn::stop_outcome_word(result.outcome)).c_str(), fresh.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "stop")
    return time_stop(static_cast<std::uint32_t>(std::stoul(argv[2])), static_cast<std::uint16_t>(std::stoul(argv[3])));
  const int runs = argc > 1 ? std::max(0, std::stoi(argv[1])) : 10;
  if (runs == 0) return 0;
  std::vector<double> ms;
  std::size_t entries = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    entries = clarn::list_dev_servers().size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const double first = ms.front();
  std::sort(ms.begin(), ms.end());
  std::printf("%zu %.3f %.3f %.3f\n", entries, ms[ms.size() / 2], ms.front(), first);
  return 0;
}
