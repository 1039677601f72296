// The measuring stick for the port listing: bench/ports-bench.sh runs it
// against `ss -ltnp` on the same listening load. Built with everything,
// never run by ctest.
//   clarn-ports-bench RUNS
// Builds RUNS fresh listings in this process and prints the number of
// entries, then the median, the best and the first time of one listing in
// milliseconds (the first pays for loading the user database and starting
// the pool's threads). RUNS 0 only starts and ends the program, which shows what
// starting it costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ports/port_entry.h"

int main(int argc, char** argv) {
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
