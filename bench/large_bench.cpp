// Times the large old files walk of one home folder, on the calling thread
// alone and split over the pool, and checks that both give the same
// findings in the same order. Prints: files_found sequential_s parallel_s.
//   clarn-large-bench HOME [RUNS] [LARGE_MB] [DAYS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "scan/large.h"

namespace {

template <typename F>
double median_seconds(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: clarn-large-bench HOME [RUNS] [LARGE_MB] [DAYS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  clarn::ScanContext ctx;
  ctx.home = argv[1];
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.large_bytes = static_cast<uint64_t>(argc > 3 ? std::atoll(argv[3]) : 500) << 20;
  ctx.days = static_cast<uint32_t>(argc > 4 ? std::atoi(argv[4]) : 90);
  ctx.now = static_cast<double>(std::time(nullptr));

  const auto sequential = clarn::scan_large_sequential(ctx);  // warms the cache
  const auto parallel = clarn::scan_large(ctx);
  if (sequential != parallel) {
    std::fprintf(stderr, "the parallel walk differs from the sequential one\n");
    return 1;
  }
  const double seq_s = median_seconds(runs, [&] { (void)clarn::scan_large_sequential(ctx); });
  const double par_s = median_seconds(runs, [&] { (void)clarn::scan_large(ctx); });
  std::printf("%zu %.3f %.3f\n", parallel.size(), seq_s, par_s);
  return 0;
}
