/*
 * Builds findings, sums their bytes by risk, and turns the scan records into JSON and back.
 * new_finding hashes category, English title and path into each id with fnv1a_hex. compute_totals
 * uses the nesting checks of count_once so that bytes inside another finding's folder are not
 * added twice. The to_json overloads send every free text through lossy_utf8, write keys in a
 * fixed order into ordered_json, and dump_compact or dump_pretty serializes the tree. Reading runs
 * the other way: parse_json_keeping_duplicates records repeated keys, and read_scan_options_arg
 * checks those before it reads the five ScanOptions fields.
 */
#include "model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "base/byte_sum.h"
#include "count_once.h"

namespace clarn {

// After the switch, the fallback "info" covers a value outside the four enumerators, such as one
// cast from an integer.
std::string_view risk_name(Risk r) {
  switch (r) {
    case Risk::Safe: return "safe";
    case Risk::Review: return "review";
    case Risk::Careful: return "careful";
    case Risk::Info: return "info";
  }
  return "info";
}

std::optional<Risk> risk_from_name(std::string_view name) {
  if (name == "safe") return Risk::Safe;
  if (name == "review") return Risk::Review;
  if (name == "careful") return Risk::Careful;
  if (name == "info") return Risk::Info;
  return std::nullopt;
}

// Each byte is XORed into the running value, which is then multiplied by the 64-bit FNV prime,
// wrapping modulo 2^64; the start value is the 64-bit FNV offset basis.
std::string fnv1a_hex(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Room for sixteen hex digits plus the terminating NUL; %016llx zero-pads, so every id has the
  // same length.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string finding_id(std::string_view category, std::string_view title_en,
                       const std::optional<std::string>& path) {
  std::string text;
  // The extra 2 is for the two separators. Example: category "cache", English title "Thumbnails"
  // and path "/x" hash the text "cache|Thumbnails|/x", and with no path they hash
  // "cache|Thumbnails|". Only the English title goes in, so the Vietnamese text can change without
  // changing the id.
  text.reserve(category.size() + title_en.size() + (path ? path->size() : 0) + 2);
  text.append(category).append("|").append(title_en).append("|");
  if (path) text += *path;
  return fnv1a_hex(text);
}

Finding new_finding(std::string_view scanner, std::string_view category, LocalizedText title, uint64_t size,
                    Risk risk, LocalizedText note, std::optional<std::string> path,
                    std::optional<double> last_used, CleanAction action) {
  Finding f;
  // The id is computed from title.en and path before those are moved into the finding; moving them
  // first would hash moved-from strings.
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
  // places[i] belongs to findings[i], and the result of counted_elsewhere is read by that same
  // index.
  for (const auto& f : findings) places.push_back(finding_places(f));
  const std::vector<bool> inside_another = counted_elsewhere(places);
  RiskTotals t;
  std::vector<const Finding*> reclaimable;
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    // Reclaimable candidates are gathered before the nesting skip below, and size_counted_once
    // judges their nesting again among themselves only. Example: an info finding at /a of 100
    // bytes and a safe trash finding at /a/b of 10 bytes give info 100 and safe 0, but reclaimable
    // 10.
    if (f.risk != Risk::Info && !std::holds_alternative<ManualAction>(f.action)) reclaimable.push_back(&f);
    // A nested finding adds nothing to any class, even when its risk differs from that of its
    // holder.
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

// ---- JSON -----------------------------------------------------------------

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The bytes are read as unsigned so the comparisons against 0x80 to 0xF4 hold where char is
  // signed.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the valid range of the second byte (per the Unicode table
    // of well-formed sequences), so overlongs and surrogates are refused.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF leave len at 0 and become one U+FFFD each. 0xF4
    // caps the second byte at 0x8F, so nothing past U+10FFFF gets through.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    size_t good = 0;  // bytes of a maximal valid prefix
    if (len) {
      good = 1;
      // The loop also stops at the end of the input, so a cut-off sequence ends with good below
      // len.
      for (size_t k = 1; k < len && i + k < n; ++k) {
        const unsigned char b = p[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        ++good;
      }
    }
    // A broken or cut-off sequence has its valid prefix replaced by a single U+FFFD and skipped as
    // a whole. The byte that broke it is read again as a possible lead. Example: E2 82 41 gives
    // U+FFFD then "A"; ED A0 80 gives three U+FFFD, because A0 is above ED's limit of 9F and A0
    // and 80 are then stray continuation bytes.
    if (len && good == len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good ? good : 1;
    }
  }
  return out;
}

json json_float(std::optional<double> v) {
  // JSON has no NaN or infinity, so those become null, as an absent value does.
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

json json_f32(std::optional<float> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  // The shortest text of the 32-bit value, read back as the double nearest
  // to it: the JSON writer then prints that same short text.
  char buffer[32];
  // to_chars on a float with no format writes the shortest text that reads back to the same float,
  // and 32 chars hold any such text. from_chars then takes the double nearest that text, and the
  // writer's shortest form of that double gives the same digits.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, *v);
  double widened = 0;
  std::from_chars(buffer, written.ptr, widened);
  return widened;
}

// Every free-form string written below goes through here, so the writer only sees well-formed
// UTF-8.
static json text(std::string_view s) { return lossy_utf8(s); }

static json text_list(const std::vector<std::string>& v) {
  json a = json::array();
  for (const auto& s : v) a.push_back(text(s));
  return a;
}

json to_json(const LocalizedText& t) {
  json j = json::object();
  j["en"] = text(t.en);
  j["vi"] = text(t.vi);
  return j;
}

json to_json(const CleanAction& a) {
  json j = json::object();
  // The last branch uses std::get<ManualAction>, which holds only while the variant has three
  // alternatives. A fourth alternative needs its own branch, or std::get throws
  // std::bad_variant_access for it.
  if (const auto* t = std::get_if<TrashAction>(&a)) {
    j["type"] = "trash";
    j["paths"] = text_list(t->paths);
  } else if (const auto* c = std::get_if<CmdAction>(&a)) {
    j["type"] = "cmd";
    json cmds = json::array();
    // Each command stays its own array of arguments, so cmds is a list of lists.
    for (const auto& argv : c->cmds) cmds.push_back(text_list(argv));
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
  // The id skips lossy_utf8 because fnv1a_hex writes only hex digits.
  j["id"] = f.id;
  j["scanner"] = text(f.scanner);
  j["category"] = text(f.category);
  j["title"] = to_json(f.title);
  j["size"] = f.size;
  // The risk is written by name, and risk_from_name reads those four names back.
  j["risk"] = risk_name(f.risk);
  j["note"] = to_json(f.note);
  // An absent path, and an absent or non-finite lastUsed, are written as null instead of being
  // left out, so every finding has the same keys in the same order.
  j["path"] = f.path ? text(*f.path) : json(nullptr);
  j["lastUsed"] = json_float(f.last_used);
  j["action"] = to_json(f.action);
  return j;
}

json to_json(const ScanOptions& o) {
  json j = json::object();
  // These key names are the ones read_scan_options_arg reads, so written options can be read back.
  j["days"] = o.days;
  j["minMb"] = o.min_mb;
  j["largeMb"] = o.large_mb;
  j["roots"] = text_list(o.roots);
  j["only"] = text_list(o.only);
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

json to_json(const ScanReport& r) {
  json j = json::object();
  // Goes through json_float, so a non-finite time becomes null.
  j["scannedAt"] = json_float(r.scanned_at);
  j["durationMs"] = r.duration_ms;
  j["os"] = text(r.os);
  j["home"] = text(r.home);
  j["options"] = to_json(r.options);
  j["disk"] = to_json(r.disk);
  j["totals"] = to_json(r.totals);
  json findings = json::array();
  for (const auto& f : r.findings) findings.push_back(to_json(f));
  j["findings"] = std::move(findings);
  j["errors"] = text_list(r.errors);
  return j;
}

json to_json(const ScanProgress& p) {
  json j = json::object();
  j["scanner"] = text(p.scanner);
  j["state"] = text(p.state);
  j["items"] = p.items;
  j["bytes"] = p.bytes;
  j["done"] = p.done;
  j["total"] = p.total;
  return j;
}

// An array of {key,label} objects in the order of the input vector.
json to_json(const std::vector<ScannerEntry>& scanners) {
  json a = json::array();
  for (const auto& s : scanners) {
    json e = json::object();
    e["key"] = text(s.key);
    e["label"] = text(s.label);
    a.push_back(std::move(e));
  }
  return a;
}

// Texts are made valid before they reach the writer; replace anything that
// slipped through rather than throwing.
std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
// Same replace handler as dump_compact, with an indent of two spaces.
std::string dump_pretty(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }
std::string serialize_scan_report(const ScanReport& r) { return dump_compact(to_json(r)); }
std::string serialize_scan_report_pretty(const ScanReport& r) { return dump_pretty(to_json(r)); }

// ---- Reading ----------------------------------------------------------------

namespace {

// A SAX handler that builds an ordered_json like the DOM parser, and notes
// keys that repeat inside one object.
class DuplicateAwareBuilder : public nlohmann::json_sax<json> {
 public:
  // root_ refers to the caller's json, which receives the parsed value.
  explicit DuplicateAwareBuilder(json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t& v) override { return put(json::binary(v)); }
  // The new object is placed in its parent before its frame is pushed. Its pointer stays valid
  // because a container is changed only while it is the top frame, which is after its children's
  // frames are popped.
  bool start_object(std::size_t) override {
    json* obj = place(json::object());
    stack_.push_back({obj, {}, {}});
    return true;
  }
  // keys holds every key seen in this object. A repeat adds k to the marker list at most once.
  // Example: {"a":1,"b":2,"a":3,"b":4,"a":5} gives the marker list ["a","b"], with a = 5 and b =
  // 4.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) {
      json& repeated = (*f.obj)[std::string(kDuplicateKeyMarker)];
      if (!repeated.is_array()) repeated = json::array();
      if (std::find(repeated.begin(), repeated.end(), k) == repeated.end()) repeated.push_back(k);
    }
    f.key = k;
    return true;
  }
  bool end_object() override {
    // The finished object stays in place in its parent; only its frame goes.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    json* arr = place(json::array());
    stack_.push_back({arr, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // This throws instead of returning false, so malformed text raises parse_error carrying the
  // token and the library's own message.
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& ex) override {
    throw nlohmann::json::parse_error::create(101, pos, "syntax error near '" + tok + "': " + ex.what(), nullptr);
  }

 private:
  // obj points to the open container. key is the last key read, where the next value goes. keys is
  // used only when the container is an object.
  struct Frame {
    json* obj;
    std::string key;
    std::set<std::string> keys;
  };
  // At top level the value becomes the root; in an array it is appended; in an object it goes
  // under the last key read. The returned pointer lets start_object and start_array push a frame
  // for a new container.
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.obj->is_array()) {
      f.obj->push_back(std::move(v));
      return &f.obj->back();
    }
    json& slot = (*f.obj)[f.key];
    slot = std::move(v);  // a repeated key keeps the last value, like the DOM parser
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  json& root_;
  std::vector<Frame> stack_;
};

// Examples: 5 gives "integer `5`", 1.5 gives "floating point `1.5`", and "x" gives string "x" with
// the quotes from dump. Arrays and objects are named without their contents.
std::string type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) { return json_type_mismatch(v, expected); }

template <typename T>
std::optional<std::string> read_unsigned(const json& v, uint64_t max, std::string_view expected, T& out) {
  // The library stores non-negative integer literals as unsigned and negative ones as signed, and
  // is_number_integer is true for both. So a signed value is accepted only when it is at least 0.
  // Example for days: -3 gives "invalid value: integer `-3`, expected u32", 5000000000 is over
  // UINT32_MAX, and 1.5 gives "invalid type: floating point `1.5`, expected u32".
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    const uint64_t n = v.get<uint64_t>();
    if (n > max) return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected);
    out = static_cast<T>(n);
    return std::nullopt;
  }
  if (v.is_number_integer())
    return "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected);
  return invalid_type(v, expected);
}

std::optional<std::string> read_strings(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // The default list is replaced, not extended. If an element fails, out keeps the strings read
  // before it, and the caller returns an error.
  out.clear();
  for (const auto& e : v) {
    if (!e.is_string()) return invalid_type(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return std::nullopt;
}

std::optional<std::string> read_field(const std::string& key, const json& v, ScanOptions& o) {
  if (key == "days") return read_unsigned(v, UINT32_MAX, "u32", o.days);
  if (key == "minMb") return read_unsigned(v, UINT64_MAX, "u64", o.min_mb);
  if (key == "largeMb") return read_unsigned(v, UINT64_MAX, "u64", o.large_mb);
  if (key == "roots") return read_strings(v, o.roots);
  // Any key other than the first four reads into only; callers pass names from kFields only.
  return read_strings(v, o.only);
}

}  // namespace

std::string json_type_mismatch(const json& value, std::string_view expected) {
  return "invalid type: " + type_word(value) + ", expected " + std::string(expected);
}

// Walks the marker list in the order in which repeats first appear. The answer is therefore the
// earliest-repeating key among the names, not the first name in among. An object not read by
// parse_json_keeping_duplicates has no marker and gives nothing.
std::optional<std::string> first_repeated_key(const json& object, std::initializer_list<std::string_view> among) {
  if (!object.is_object()) return std::nullopt;
  const auto repeated = object.find(std::string(kDuplicateKeyMarker));
  if (repeated == object.end() || !repeated->is_array()) return std::nullopt;
  for (const json& key : *repeated) {
    if (!key.is_string()) continue;
    const std::string& k = key.get_ref<const std::string&>();
    if (std::find(among.begin(), among.end(), k) != among.end()) return k;
  }
  return std::nullopt;
}

// The front of the marker list, which is the first repeat in the whole object.
std::optional<std::string> first_repeated_key(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto repeated = object.find(std::string(kDuplicateKeyMarker));
  if (repeated == object.end() || !repeated->is_array() || repeated->empty() || !repeated->front().is_string())
    return std::nullopt;
  return repeated->front().get<std::string>();
}

// sax_parse drives the builder over the whole text. On malformed text the builder's parse_error
// throws, so no partial root is returned.
json parse_json_keeping_duplicates(std::string_view text) {
  json root;
  DuplicateAwareBuilder builder(root);
  json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

std::variant<ScanOptions, ReadError> read_scan_options_arg(const json& value) {
  static const char* const kFields[] = {"days", "minMb", "largeMb", "roots", "only"};
  ScanOptions o;
  // In the array form fields are positional, in kFields order, and each is read before the length
  // is checked. Example: [30, 100] reads days and minMb, then fails with "invalid length 2,
  // expected struct ScanOptions with 5 elements". A longer array is refused only after all five
  // fields pass.
  if (value.is_array()) {
    for (size_t i = 0; i < 5; ++i) {
      if (i >= value.size())
        return ReadError{"invalid length " + std::to_string(value.size()) +
                         ", expected struct ScanOptions with 5 elements"};
      if (auto err = read_field(kFields[i], value[i], o)) return ReadError{*err};
    }
    if (value.size() > 5)
      return ReadError{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    return o;
  }
  if (!value.is_object()) return ReadError{invalid_type(value, "struct ScanOptions")};
  // Repeats are checked first because the parsed object keeps only the last value of a repeated
  // key. Example: two "days" members give "duplicate field `days`".
  if (auto k = first_repeated_key(value, {"days", "minMb", "largeMb", "roots", "only"}))
    return ReadError{"duplicate field `" + *k + "`"};
  // Present fields are read in kFields order before any missing one is reported, so a wrong type
  // is reported ahead of a missing field. Other members, the marker among them, are not read.
  for (const char* f : kFields) {
    const auto it = value.find(f);
    if (it == value.end()) continue;
    if (auto err = read_field(f, *it, o)) return ReadError{*err};
  }
  for (const char* f : kFields)
    if (!value.contains(f)) return ReadError{std::string("missing field `") + f + "`"};
  return o;
}

}  // namespace clarn
