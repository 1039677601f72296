// The measuring stick for the core's side of an answer: bench/answer-bench.sh
// runs it on the home it filled for the window. Built with everything,
// never run by ctest.
//   clarn-answer-bench trash RUNS   lists the Trash of $XDG_DATA_HOME as the
//                                   `trash_list` command does, RUNS times
//   clarn-answer-bench scan RUNS    scans the caches of $HOME once with no
//                                   size floor, then writes the report out
//                                   as `last_scan` does, RUNS times
// Each answer is then wrapped for the page as the bridge does. Prints the
// number of items, the wrapped answer's bytes, and the median milliseconds
// of building one answer and of wrapping it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_writer.h"
#include "page/invoke_call.h"
#include "scan/driver.h"
#include "trash/listing.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  const int runs = std::max(1, argc > 2 ? std::stoi(argv[2]) : 10);
  if (what != "trash" && what != "scan") {
    std::fprintf(stderr, "usage: clarn-answer-bench trash|scan RUNS\n");
    return 2;
  }
  std::optional<clarn::ScanReport> report;
  if (what == "scan") {
    clarn::ScanOptions options;
    options.min_mb = 0;
    options.only = {"caches"};
    report = clarn::run_scan(options, std::make_shared<std::atomic<bool>>(false), [](clarn::ScanProgress) {});
    if (!report) return 1;
  }
  std::vector<double> build_ms, wrap_ms;
  std::size_t items = 0, bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    std::string answer;
    if (report) {
      answer = clarn::serialize_scan_report(clarn::clone_scan_report(*report));
      items = report->findings.size();
    } else {
      const clarn::ListedTrash listed = clarn::list_trash();
      answer = clarn::serialize_trash_listing(listed.listing);
      items = listed.listing.items.size();
    }
    build_ms.push_back(ms_since(start));
    start = Clock::now();
    const std::string envelope = clarn::answer_envelope(clarn::InvokeAnswer::value(std::move(answer)));
    wrap_ms.push_back(ms_since(start));
    bytes = envelope.size();
  }
  std::printf("%zu %zu %.3f %.3f\n", items, bytes, median(build_ms), median(wrap_ms));
  return 0;
}
