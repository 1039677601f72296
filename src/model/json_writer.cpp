/*
 * Turns the records into ordered JSON objects whose key names and order are fixed here, and turns
 * those trees into text. Text fields pass through json_text, so invalid UTF-8 never reaches the
 * writer; absent optionals become null. Floats that are absent or not finite also become null. The
 * to_json overloads call one another: a report writes its options, disk, totals and each finding,
 * and a finding writes its action. The dump functions write the tree compact or with a two-space
 * indent, replacing bad bytes rather than throwing.
 */
#include "model/json_writer.h"

#include <charconv>
#include <cmath>

namespace clarn {

// NaN and the infinities have no JSON form, so they are written as null, the same as an absent
// value.
json json_float(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

json json_f32(std::optional<float> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  // The shortest text of the 32-bit value, read back as the double nearest
  // to it: the JSON writer then prints that same short text.
  char buffer[32];
  // With no precision given, to_chars writes the shortest text that reads back to the same float,
  // and 32 bytes hold any such text; -0.0f gives "-0".
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, *v);
  double widened = 0;
  // Parsing that short text as a double gives the double nearest to it; for -0 this keeps the
  // sign.
  std::from_chars(buffer, written.ptr, widened);
  return widened;
}

json json_text(std::string_view s) { return lossy_utf8(s); }

// An absent text is written as null, never as an empty string.
json json_optional_text(const std::optional<std::string>& s) { return s ? json_text(*s) : json(nullptr); }

json json_text_list(const std::vector<std::string>& list) {
  json a = json::array();
  for (const auto& s : list) a.push_back(json_text(s));
  return a;
}

json to_json(const LocalizedText& t) {
  json j = json::object();
  j["en"] = json_text(t.en);
  j["vi"] = json_text(t.vi);
  return j;
}

// The variant's active alternative picks the "type" tag, and "type" is written first so that it
// leads each action object.
json to_json(const CleanAction& a) {
  json j = json::object();
  if (const auto* t = std::get_if<TrashAction>(&a)) {
    j["type"] = "trash";
    j["paths"] = json_text_list(t->paths);
  } else if (const auto* c = std::get_if<CmdAction>(&a)) {
    j["type"] = "cmd";
    json cmds = json::array();
    for (const auto& argv : c->cmds) cmds.push_back(json_text_list(argv));
    j["cmds"] = std::move(cmds);
    j["effect"] = to_json(c->effect);
  } else {
    j["type"] = "manual";
    j["hint"] = to_json(std::get<ManualAction>(a).hint);
  }
  return j;
}

json to_json(const Finding& f) {
  json j = json::object();
  // The id goes in as stored; unlike the other texts, it does not pass through json_text.
  j["id"] = f.id;
  j["scanner"] = json_text(f.scanner);
  j["category"] = json_text(f.category);
  j["title"] = to_json(f.title);
  j["size"] = f.size;
  j["risk"] = risk_name(f.risk);
  j["note"] = to_json(f.note);
  j["path"] = json_optional_text(f.path);
  j["lastUsed"] = json_float(f.last_used);
  j["action"] = to_json(f.action);
  return j;
}

json to_json(const ScanOptions& o) {
  json j = json::object();
  j["days"] = o.days;
  j["minMb"] = o.min_mb;
  j["largeMb"] = o.large_mb;
  j["roots"] = json_text_list(o.roots);
  j["only"] = json_text_list(o.only);
  return j;
}

json to_json(const DiskUsage& d) {
  json j = json::object();
  j["total"] = d.total;
  j["free"] = d.free;
  j["used"] = d.used;
  return j;
}

json to_json(const RiskTotals& t) {
  json j = json::object();
  j["safe"] = t.safe;
  j["review"] = t.review;
  j["careful"] = t.careful;
  j["info"] = t.info;
  j["reclaimable"] = t.reclaimable;
  return j;
}

// scannedAt goes through json_float, so a non-finite time is written as null; durationMs and the
// sizes are written as unsigned integers.
json to_json(const ScanReport& r) {
  json j = json::object();
  j["scannedAt"] = json_float(r.scanned_at);
  j["durationMs"] = r.duration_ms;
  j["os"] = json_text(r.os);
  j["home"] = json_text(r.home);
  j["options"] = to_json(r.options);
  j["disk"] = to_json(r.disk);
  j["totals"] = to_json(r.totals);
  // json_list calls to_json on each finding, in vector order.
  j["findings"] = json_list(r.findings);
  j["errors"] = json_text_list(r.errors);
  j["leftOut"] = json_text_list(r.left_out);
  return j;
}

json to_json(const ScanProgress& p) {
  json j = json::object();
  j["scanner"] = json_text(p.scanner);
  j["state"] = json_text(p.state);
  j["items"] = p.items;
  j["bytes"] = p.bytes;
  j["done"] = p.done;
  j["total"] = p.total;
  return j;
}

// Only the key and the label of each entry are written, in vector order.
json to_json(const std::vector<ScannerEntry>& scanners) {
  json a = json::array();
  for (const auto& s : scanners) {
    json e = json::object();
    e["key"] = json_text(s.key);
    e["label"] = json_text(s.label);
    a.push_back(std::move(e));
  }
  return a;
}

// Texts are made valid before they reach the writer; replace anything that
// slipped through rather than throwing.
std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
// An indent of 2 gives two spaces per level; the ensure_ascii argument is false, so non-ASCII text
// is kept as UTF-8 bytes.
std::string dump_pretty(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }
// Builds the whole JSON tree of the report first, then writes it in one pass.
std::string serialize_scan_report(const ScanReport& r) { return dump_compact(to_json(r)); }
std::string serialize_scan_report_pretty(const ScanReport& r) { return dump_pretty(to_json(r)); }

}  // namespace clarn
