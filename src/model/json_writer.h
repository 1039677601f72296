#pragma once
// The one JSON form of the records, as the page and the report read it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

// Key order matters everywhere we write JSON for the page or the report.
using json = nlohmann::ordered_json;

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

}  // namespace clarn
