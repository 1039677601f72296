/*
 * Names the risk classes, builds findings with ids, and sums a scan's sizes by risk. new_finding
 * takes its id from finding_id, which joins the category, the English title and the path with '|'
 * and hashes them with fnv1a_hex. compute_totals asks count_once.h which findings lie inside
 * another one, so their bytes are not added twice to the class sums. It builds the reclaimable
 * total separately from the findings that can be cleaned.
 */
#include "model/records.h"

#include <cstdio>
#include <vector>

#include "base/byte_sum.h"
#include "base/enum_names.h"
#include "model/count_once.h"

namespace clarn {

std::string_view risk_name(Risk r) {
  switch (r) {
    case Risk::Safe: return "safe";
    case Risk::Review: return "review";
    case Risk::Careful: return "careful";
    case Risk::Info: return "info";
  }
  // Reached only by a value outside the four enumerators.
  return "info";
}

std::optional<Risk> risk_from_name(std::string_view name) {
  return enum_from_name(kRisks, risk_name, name);
}

std::string fnv1a_hex(std::string_view text) {
  // FNV-1a: each byte is xored into the hash, then the hash is multiplied; uint64_t arithmetic
  // wraps modulo 2^64, as the hash expects.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // 16 hex digits plus the terminating NUL.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// An absent path hashes like an empty one: both give "category|title|". The Vietnamese title never
// affects the id.
std::string finding_id(std::string_view category, std::string_view title_en,
                       const std::optional<std::string>& path) {
  std::string text;
  // The 2 is for the two '|' separators.
  text.reserve(category.size() + title_en.size() + (path ? path->size() : 0) + 2);
  text.append(category).append("|").append(title_en).append("|");
  if (path) text += *path;
  return fnv1a_hex(text);
}

Finding new_finding(std::string_view scanner, std::string_view category, LocalizedText title, uint64_t size,
                    Risk risk, LocalizedText note, std::optional<std::string> path,
                    std::optional<double> last_used, CleanAction action) {
  Finding f;
  f.id = finding_id(category, title.en, path);
  f.scanner = scanner;
  f.category = category;
  f.title = std::move(title);
  f.size = size;
  f.risk = risk;
  f.note = std::move(note);
  f.path = std::move(path);
  f.last_used = last_used;
  f.action = std::move(action);
  return f;
}

RiskTotals compute_totals(const std::vector<Finding>& findings) {
  // Each byte goes to the risk class of the outermost finding that holds it,
  // so the four classes add up to the bytes found.
  std::vector<std::vector<std::string>> places;
  places.reserve(findings.size());
  for (const auto& f : findings) places.push_back(finding_places(f));
  // One flag per finding, in the same order as the findings; a set flag skips that finding in the
  // risk sums below.
  const std::vector<bool> inside_another = counted_elsewhere(places);
  RiskTotals t;
  std::vector<const Finding*> reclaimable;
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    // Candidates are gathered before the nesting check, so a nested finding still counts toward
    // reclaimable.
    if (f.risk != Risk::Info && !std::holds_alternative<ManualAction>(f.action)) reclaimable.push_back(&f);
    if (inside_another[i]) continue;
    switch (f.risk) {
      case Risk::Safe: add_bytes(t.safe, f.size); break;
      case Risk::Review: add_bytes(t.review, f.size); break;
      case Risk::Careful: add_bytes(t.careful, f.size); break;
      case Risk::Info: add_bytes(t.info, f.size); break;
    }
  }
  // What can be won back is counted among the findings that can win it:
  // one inside a folder that is only reported still counts.
  t.reclaimable = size_counted_once(reclaimable);
  return t;
}

}  // namespace clarn
