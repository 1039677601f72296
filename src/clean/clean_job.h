#pragma once
// Cleaning from the stored scan: planning under its lock for the page to
// confirm, and the whole clean (plan again, carry out without the lock,
// then drop what was finished from the stored scan).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/locked.h"
#include "clean/execute.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

using StoredScan = Locked<std::optional<ScanReport>>;

// The answer of a clean: its report and the stored scan after it (nothing
// when no scan was stored by then).
struct CleanOutcome {
  CleanReport report;
  std::optional<ScanReport> scan;
};

json to_json(const CleanOutcome& outcome);

// The plan of `ids` over the stored scan, made while holding its lock;
// "no scan yet" when none is stored.
std::variant<CleanPlan, std::string> plan_clean(const StoredScan& stored, const std::vector<std::string>& ids);

// The clean job. Plans under the lock, works without it, then takes it again
// to drop the finished findings and recompute the totals and the disk.
std::variant<CleanOutcome, std::string> run_clean(StoredScan& stored, const std::vector<std::string>& ids,
                                                  const CleanProgressCallback& progress,
                                                  const CleanRunSettings& settings = {});

}  // namespace clarn
