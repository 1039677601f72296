#pragma once
// The one JSON form of the records, as the page and the report read it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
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

// Text as JSON, invalid UTF-8 replaced by U+FFFD; null when absent.
json json_text(std::string_view s);
json json_optional_text(const std::optional<std::string>& s);
json json_text_list(const std::vector<std::string>& list);
// A number, or null when absent.
template <typename T>
json json_optional_number(const std::optional<T>& n) {
  return n ? json(*n) : json(nullptr);
}
// Each record through its own to_json, in order.
template <typename T>
json json_list(const std::vector<T>& list) {
  json a = json::array();
  for (const auto& e : list) a.push_back(to_json(e));
  return a;
}

json to_json(const LocalizedText& t);
json to_json(const CleanAction& a);
json to_json(const Finding& f);
json to_json(const ScanOptions& o);
json to_json(const DiskUsage& d);
json to_json(const RiskTotals& t);
json to_json(const ScanReport& r);
json to_json(const ScanProgress& p);
json to_json(const std::vector<ScannerEntry>& scanners);

template <typename Report, typename Listing>
json to_json(const OperationOutcome<Report, Listing>& outcome) {
  json j = json::object();
  j["report"] = to_json(outcome.report);
  j["listing"] = to_json(outcome.listing);
  j["scan"] = outcome.scan ? to_json(*outcome.scan) : json(nullptr);
  j["disk"] = to_json(outcome.disk);
  return j;
}

// Compact: no white space. Pretty: two-space indent, no trailing newline.
std::string dump_compact(const json& j);
std::string dump_pretty(const json& j);
std::string serialize_scan_report(const ScanReport& r);
std::string serialize_scan_report_pretty(const ScanReport& r);

}  // namespace clarn
