/*
 * Builds a scan context over a temporary home for the scanner tests. The context has a fresh
 * cancel flag that is left unset, a 500 MiB large-file mark and a clock read once. The helpers
 * also give times whole days back from now and the English titles of findings.
 */
#pragma once
// A scan context over a temporary home, for scanner tests.
#include <ctime>
#include <memory>

#include "disk/path_safety.h"
#include "scan/driver.h"
#include "test_support.h"

namespace clarn::test {

inline constexpr uint64_t kMiB = 1024 * 1024;
inline constexpr int64_t kDay = 86400;

inline ScanContext context_for(const TempHome& home, uint64_t min_bytes = 0, uint32_t days = 90) {
  ScanContext ctx;
  ctx.home = home.home();
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.min_bytes = min_bytes;
  ctx.large_bytes = 500 * kMiB;
  ctx.days = days;
  ctx.now = static_cast<double>(std::time(nullptr));
  return ctx;
}

// Counts in seconds since the epoch, reading the clock again: days_ago(100) is now minus
// 8,640,000, and may differ by a second from the context's now.
inline int64_t days_ago(int64_t days) { return static_cast<int64_t>(std::time(nullptr)) - days * kDay; }

template <typename F>
std::vector<std::string> titles(const std::vector<F>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.title.en);
  return out;
}

}  // namespace clarn::test
