#pragma once
// The records every scanner produces and the rest of the program passes
// around.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "disk/disk_usage.h"

namespace clarn {

struct LocalizedText {
  std::string en;
  std::string vi;
  bool operator==(const LocalizedText&) const = default;
};

enum class Risk { Safe, Review, Careful, Info };
inline constexpr Risk kRisks[] = {Risk::Safe, Risk::Review, Risk::Careful, Risk::Info};

std::string_view risk_name(Risk r);
// Exactly "safe", "review", "careful" or "info"; nothing otherwise.
std::optional<Risk> risk_from_name(std::string_view name);

struct TrashAction {
  std::vector<std::string> paths;
  bool operator==(const TrashAction&) const = default;
};
struct CmdAction {
  std::vector<std::vector<std::string>> cmds;  // argument vectors, program first
  LocalizedText effect;
  bool operator==(const CmdAction&) const = default;
};
struct ManualAction {
  LocalizedText hint;
  bool operator==(const ManualAction&) const = default;
};
using CleanAction = std::variant<TrashAction, CmdAction, ManualAction>;

struct Finding {
  std::string id;
  std::string scanner;
  std::string category;
  LocalizedText title;
  uint64_t size = 0;
  Risk risk = Risk::Safe;
  LocalizedText note;
  std::optional<std::string> path;
  std::optional<double> last_used;
  CleanAction action;
  bool operator==(const Finding&) const = default;
};

// 16 lower-case hex digits (zero-padded) of the 64-bit FNV-1a hash of the
// text's bytes: the form of every id the core issues.
std::string fnv1a_hex(std::string_view text);

// 16 lower-case hex digits of FNV-1a 64 over "category|title_en|path".
std::string finding_id(std::string_view category, std::string_view title_en,
                       const std::optional<std::string>& path);

// The one way to build a finding: computes its id.
Finding new_finding(std::string_view scanner, std::string_view category, LocalizedText title, uint64_t size,
                    Risk risk, LocalizedText note, std::optional<std::string> path,
                    std::optional<double> last_used, CleanAction action);

struct ScanOptions {
  uint32_t days = 90;
  uint64_t min_mb = 100;
  uint64_t large_mb = 500;
  std::vector<std::string> roots;
  std::vector<std::string> only;
  bool operator==(const ScanOptions&) const = default;
};

struct RiskTotals {
  uint64_t safe = 0;
  uint64_t review = 0;
  uint64_t careful = 0;
  uint64_t info = 0;
  uint64_t reclaimable = 0;
  bool operator==(const RiskTotals&) const = default;
};

struct ScanReport {
  double scanned_at = 0;
  uint64_t duration_ms = 0;
  std::string os = "linux";
  std::string home;
  ScanOptions options;
  DiskUsage disk;
  RiskTotals totals;
  std::vector<Finding> findings;
  std::vector<std::string> errors;
  // The mount points of mounts that did not answer and were left out of
  // the scan (each is also among `errors`, as its line has always been).
  std::vector<std::string> left_out = {};
  bool operator==(const ScanReport&) const = default;
};

// The answer of an operation on stored state (a Trash operation, a
// removal): its report, then the listing, the stored scan and the disk as
// they are after it.
template <typename Report, typename Listing>
struct OperationOutcome {
  Report report;
  Listing listing;
  std::optional<ScanReport> scan;
  DiskUsage disk;
};

struct ScanProgress {
  std::string scanner;
  std::string state;  // "started" or "done"
  uint64_t items = 0;
  uint64_t bytes = 0;
  uint64_t done = 0;
  uint64_t total = 0;
};

// The public {key,label} form of a scanner registry entry.
struct ScannerEntry {
  std::string key;
  std::string label;
};

// Sums per risk class; `reclaimable` leaves out info and manual findings.
// A finding that lies inside another one's folder adds nothing its holder
// already counts (see count_once.h).
RiskTotals compute_totals(const std::vector<Finding>& findings);
inline ScanReport clone_scan_report(const ScanReport& r) { return r; }

}  // namespace clarn
