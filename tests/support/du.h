#pragma once
// What paths hold on disk by an outside measure: `du -s -B1 --total`, for
// tests that check the core's own counts against it.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace clarn::test {

// The total line of `du -s -B1 --total` over the paths; 0 for none. du
// counts a path given twice once, but a file given beside its folder twice,
// so callers pass places that do not hold one another.
inline uint64_t du_total(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return 0;
  // By its full path: tests often give PATH folders of their own.
  std::vector<std::string> argv{"/usr/bin/du", "-s", "-B1", "--total"};
  for (const auto& p : paths) argv.push_back(p.string());
  const ProcessResult r = run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const size_t last = r.out.rfind('\n', r.out.size() - 2);
  std::istringstream line(r.out.substr(last == std::string::npos ? 0 : last + 1));
  uint64_t total = 0;
  line >> total;
  return total;
}

}  // namespace clarn::test
