/*
 * Runs listing tools under one process-wide time limit, kept as an atomic nanosecond count so that
 * tests can change it while scanners read it. Any result other than output with exit code 0 yields
 * empty text.
 */
#include "scan/tool_listing.h"

#include <atomic>
#include <cstdint>

#include "base/process_runner.h"

namespace clarn {

namespace {
std::atomic<int64_t> g_tool_limit_ns{std::chrono::nanoseconds(kToolListingLimit).count()};
}  // namespace

void set_tool_listing_limit(std::chrono::nanoseconds limit) { g_tool_limit_ns = limit.count(); }

std::string tool_listing(const std::vector<std::string>& argv) {
  const CommandResult r = run_with_timeout(argv, std::chrono::nanoseconds(g_tool_limit_ns.load()));
  if (const auto* out = std::get_if<CommandOutput>(&r); out && out->code == 0) return out->stdout_text;
  return {};
}

}  // namespace clarn
