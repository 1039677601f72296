#pragma once
// The records every scanner produces and the rest of the program passes
// around, with their one JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace clarn {

// Key order matters everywhere we write JSON for the page or the report.
using json = nlohmann::ordered_json;

struct LocalizedText {
  std::string en;
  std::string vi;
  bool operator==(const LocalizedText&) const = default;
};

enum class Risk { Safe, Review, Careful, Info };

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

struct DiskUsage {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t used = 0;
  bool operator==(const DiskUsage&) const = default;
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
  bool operator==(const ScanReport&) const = default;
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

// ---- JSON -----------------------------------------------------------------

// Text that is safe to hand to the JSON writer: invalid UTF-8 sequences
// become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A float as JSON: null when not finite.
json json_float(std::optional<double> v);
// A 32-bit float as JSON, written in the shortest decimal form that reads
// back to the same 32-bit value (12.4, never 12.399999618530273); negative
// zero stays -0.0; null when absent or not finite.
json json_f32(std::optional<float> v);

json to_json(const LocalizedText& t);
json to_json(const CleanAction& a);
json to_json(const Finding& f);
json to_json(const ScanOptions& o);
json to_json(const DiskUsage& d);
json to_json(const RiskTotals& t);
json to_json(const ScanReport& r);
json to_json(const ScanProgress& p);
json to_json(const std::vector<ScannerEntry>& scanners);

// Compact: no white space. Pretty: two-space indent, no trailing newline.
std::string dump_compact(const json& j);
std::string dump_pretty(const json& j);
std::string serialize_scan_report(const ScanReport& r);
std::string serialize_scan_report_pretty(const ScanReport& r);
inline ScanReport clone_scan_report(const ScanReport& r) { return r; }

// Parses JSON text like nlohmann::json::parse, but keeps a trace of keys
// given twice in an object: the object gets the member kDuplicateKeyMarker
// holding the list of its repeated keys, each once, in the order in which
// their first repeat comes in the text. Throws nlohmann::json::parse_error
// on malformed text.
inline constexpr std::string_view kDuplicateKeyMarker{"\0duplicate", 10};
json parse_json_keeping_duplicates(std::string_view text);

// Of the keys `among`, the one whose repeat comes first in the text of an
// object read by parse_json_keeping_duplicates; nothing when none repeats.
std::optional<std::string> first_repeated_key(const json& object, std::initializer_list<std::string_view> among);
// The key whose repeat comes first in the text, whatever it is.
std::optional<std::string> first_repeated_key(const json& object);

// The reader's text for a value of the wrong type:
// "invalid type: {what it is}, expected {expected}".
std::string json_type_mismatch(const json& value, std::string_view expected);

// Reads the `options` argument of command `scan`. On failure the error is
// the reader's text (e.g. "missing field `only`").
struct ReadError {
  std::string message;
};
std::variant<ScanOptions, ReadError> read_scan_options_arg(const json& value);

}  // namespace clarn
