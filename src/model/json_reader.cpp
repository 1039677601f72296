/*
 * Reads JSON text into ordered_json through a SAX handler that records keys repeated in an object
 * under kDuplicateKeyMarker and refuses nesting deeper than kMaxJsonDepth. It then reads the
 * `options` argument of scan into ScanOptions, with error texts built by type_word and
 * json_type_mismatch. The duplicate check in read_scan_options_arg relies on the marker, so its
 * input must come from parse_json_keeping_duplicates. json_nesting_depth measures bracket depth
 * straight from the text without parsing it.
 */
#include "model/json_reader.h"

#include <algorithm>
#include <set>
#include <vector>

namespace clarn {

namespace {

// A SAX handler that builds an ordered_json like the DOM parser, and notes
// keys that repeat inside one object.
class DuplicateAwareBuilder : public nlohmann::json_sax<json> {
 public:
  explicit DuplicateAwareBuilder(json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t& v) override { return put(json::binary(v)); }
  bool start_object(std::size_t) override {
    // Checked before the new container is placed, so nothing is added when it throws.
    refuse_deeper_nesting();
    json* obj = place(json::object());
    stack_.push_back({obj, {}, {}});
    return true;
  }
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
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    refuse_deeper_nesting();
    json* arr = place(json::array());
    stack_.push_back({arr, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& ex) override {
    throw nlohmann::json::parse_error::create(101, pos, "syntax error near '" + tok + "': " + ex.what(), nullptr);
  }

 private:
  struct Frame {
    json* obj;
    std::string key;
    std::set<std::string> keys;
  };
  // At top level the value becomes the root; in an array it is appended; in an object it goes
  // under the last key read, and a repeated key overwrites the value in the key's first place.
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
  // stack_ holds one frame per open container, so once kMaxJsonDepth are open the next one throws.
  // The position is 0 because the handler does not see the text offset. This bounds both the
  // nesting and the frame stack.
  void refuse_deeper_nesting() const {
    if (stack_.size() >= kMaxJsonDepth)
      throw nlohmann::json::parse_error::create(
          101, 0, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
  }
  json& root_;
  std::vector<Frame> stack_;
};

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
  return read_strings(v, o.only);
}

}  // namespace

std::string json_type_mismatch(const json& value, std::string_view expected) {
  return "invalid type: " + type_word(value) + ", expected " + std::string(expected);
}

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

std::optional<std::string> first_repeated_key(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto repeated = object.find(std::string(kDuplicateKeyMarker));
  if (repeated == object.end() || !repeated->is_array() || repeated->empty() || !repeated->front().is_string())
    return std::nullopt;
  return repeated->front().get<std::string>();
}

json parse_json_keeping_duplicates(std::string_view text) {
  json root;
  DuplicateAwareBuilder builder(root);
  json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

// Counts only the depth of brackets outside string literals, without checking that the text is
// JSON. Example: {"a":[1,{"b":"]"}]} gives 3, since the ] inside the string is skipped.
std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::variant<ScanOptions, ReadError> read_scan_options_arg(const json& value) {
  static const char* const kFields[] = {"days", "minMb", "largeMb", "roots", "only"};
  ScanOptions o;
  // The array form is positional, and its length is checked only after each field present has been
  // read. Example: [30, 100] reads days and minMb before reporting length 2.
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
  // Repeats are checked before any field is read, because the parsed object keeps only the last
  // value of a repeated key.
  if (auto k = first_repeated_key(value, {"days", "minMb", "largeMb", "roots", "only"}))
    return ReadError{"duplicate field `" + *k + "`"};
  // Present fields are read in kFields order before any missing one is reported, so a type error
  // is reported ahead of a missing field. Other members are not read.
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
