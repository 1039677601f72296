/*
 * Reads a TOML rule document into a RuleFile while checking only its shape. toml::parse builds the
 * tree. read_document then requires a single top-level `rule` array of tables and hands each table
 * to a RuleReader. That reader rejects keys outside kRuleKeys and then reads every field in a
 * fixed order. Any schema problem throws ReadFailure through fail, so the first problem aborts the
 * whole read. read_rule_document catches that exception and TOML parse errors alike and returns
 * their text, with a line number when the position is known.
 */
#include "scan/rules/rule_reader.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>

#include "base/enum_names.h"

namespace clarn {
namespace {

// Every key a rule table may hold. It must agree with the fields RuleReader::read reads, or a key
// in this list that is never read would be accepted and silently dropped.
constexpr std::array<std::string_view, 20> kRuleKeys = {
    "id",      "category", "title",          "title_vi",          "description", "description_vi", "paths",
    "risk",    "kind",     "command",        "tool",              "command_effect", "command_effect_vi",
    "exclude", "min_mb",   "min_scale",      "group",             "hint",        "hint_vi",        "admin"};

// A schema failure: the text the reader reports.
struct ReadFailure {
  std::string message;
};

// Gives empty text when the node has no source position, so the message then carries no line.
std::string at_line(const toml::node& node) {
  const auto& pos = node.source().begin;
  if (!pos) return "";
  return " at line " + std::to_string(pos.line);
}

// Throwing lets the readers return plain values. ReadFailure is caught only in read_rule_document,
// so these helpers are meant to run inside it.
[[noreturn]] void fail(std::string message) { throw ReadFailure{std::move(message)}; }

[[noreturn]] void wrong_type(std::string_view key, const toml::node& node, std::string_view expected) {
  fail("invalid type for `" + std::string(key) + "`" + at_line(node) + ": expected " + std::string(expected));
}

// Reads one rule table; the first problem ends reading.
class RuleReader {
 public:
  // Holds a reference to the table, so the reader must not outlive the parsed document.
  explicit RuleReader(const toml::table& table) : table_(table) {}

  Rule read() {
    // Unknown keys are checked before any field is read, so a misspelt key is reported even when
    // required keys are also missing.
    for (const auto& [key, node] : table_) {
      if (std::find(kRuleKeys.begin(), kRuleKeys.end(), key.str()) == kRuleKeys.end())
        fail("unknown field `" + std::string(key.str()) + "`" + at_line(node));
    }
    Rule r;
    // Fields are read in this fixed order, so when a rule has several problems the error names the
    // first one in this order.
    r.id = required_string("id");
    r.category = required_string("category");
    r.title = required_string("title");
    r.title_vi = required_string("title_vi");
    r.description = required_string("description");
    r.description_vi = required_string("description_vi");
    r.paths = required_strings("paths");
    r.risk = read_risk();
    r.kind = read_kind();
    r.command = optional_strings("command");
    r.tool = optional_string("tool");
    r.command_effect = optional_string("command_effect");
    r.command_effect_vi = optional_string("command_effect_vi");
    r.exclude = optional_strings("exclude");
    r.min_mb = read_min_mb();
    r.min_scale = read_min_scale();
    r.group = optional_bool("group");
    r.hint = optional_string("hint");
    r.hint_vi = optional_string("hint_vi");
    r.admin = optional_bool("admin");
    return r;
  }

 private:
  const toml::node& required(std::string_view key) {
    const toml::node* node = table_.get(key);
    // A missing key has no node of its own, so the line reported is the one where the rule table
    // begins.
    if (!node) fail("missing field `" + std::string(key) + "`" + at_line(table_));
    return *node;
  }

  std::string string_of(std::string_view key, const toml::node& node) {
    if (!node.is_string()) wrong_type(key, node, "a string");
    return node.as_string()->get();
  }

  std::vector<std::string> strings_of(std::string_view key, const toml::node& node) {
    const toml::array* arr = node.as_array();
    if (!arr) wrong_type(key, node, "an array of strings");
    std::vector<std::string> out;
    // Each item must be a string. One wrong item fails the whole array, and the message names the
    // array's key.
    for (const toml::node& item : *arr) out.push_back(string_of(key, item));
    return out;
  }

  std::string required_string(std::string_view key) { return string_of(key, required(key)); }
  std::vector<std::string> required_strings(std::string_view key) { return strings_of(key, required(key)); }

  std::optional<std::string> optional_string(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    return string_of(key, *node);
  }

  std::vector<std::string> optional_strings(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (!node) return {};
    return strings_of(key, *node);
  }

  bool optional_bool(std::string_view key) {
    const toml::node* node = table_.get(key);
    // An absent boolean reads as false.
    if (!node) return false;
    if (!node->is_boolean()) wrong_type(key, *node, "a boolean");
    return node->as_boolean()->get();
  }

  Risk read_risk() {
    const toml::node& node = required("risk");
    const std::string name = string_of("risk", node);
    const std::optional<Risk> risk = risk_from_name(name);
    // The message lists every known risk name.
    if (!risk)
      fail("unknown variant `" + name + "` for `risk`" + at_line(node) + ", expected one of " +
           quoted_names(kRisks, risk_name));
    return *risk;
  }

  Kind read_kind() {
    const toml::node* node = table_.get("kind");
    // An absent kind reads as contents.
    if (!node) return Kind::Contents;
    const std::string name = string_of("kind", *node);
    if (name == "contents") return Kind::Contents;
    if (name == "path") return Kind::Path;
    if (name == "versioned") return Kind::Versioned;
    if (name == "manual") return Kind::Manual;
    // fail never returns, so no value follows an unknown name.
    fail("unknown variant `" + name + "` for `kind`" + at_line(*node) +
         ", expected one of `contents`, `path`, `versioned`, `manual`");
  }

  std::optional<uint64_t> read_min_mb() {
    const toml::node* node = table_.get("min_mb");
    if (!node) return std::nullopt;
    if (!node->is_integer()) wrong_type("min_mb", *node, "a whole number");
    const int64_t v = node->as_integer()->get();
    // Negative values are refused before the cast to unsigned, which would otherwise turn them
    // into huge sizes.
    if (v < 0) wrong_type("min_mb", *node, "a whole number that is not negative");
    return static_cast<uint64_t>(v);
  }

  double read_min_scale() {
    const toml::node* node = table_.get("min_scale");
    if (!node) return 1.0;
    // An integer is accepted, so min_scale = 2 reads as 2.0.
    if (node->is_integer()) return static_cast<double>(node->as_integer()->get());
    if (node->is_floating_point()) return node->as_floating_point()->get();
    wrong_type("min_scale", *node, "a number");
  }

  const toml::table& table_;
};

RuleFile read_document(const toml::table& root) {
  for (const auto& [key, node] : root) {
    // The only top-level key allowed is `rule`, an array of tables such as [[rule]] sections.
    if (key.str() != "rule") fail("unknown field `" + std::string(key.str()) + "`" + at_line(node) + ", expected `rule`");
  }
  const toml::node* rules = root.get("rule");
  if (!rules) fail("missing field `rule`");
  const toml::array* arr = rules->as_array();
  // A missing `rule` key fails, so a document without rules is rejected rather than read as empty.
  if (!arr) wrong_type("rule", *rules, "an array of tables");
  RuleFile file;
  for (const toml::node& item : *arr) {
    const toml::table* table = item.as_table();
    // Every element must be a table. A string in the array fails with the same message as a `rule`
    // key of the wrong type.
    if (!table) wrong_type("rule", item, "an array of tables");
    file.rule.push_back(RuleReader(*table).read());
  }
  return file;
}

}  // namespace

std::variant<RuleFile, std::string> read_rule_document(std::string_view text) {
  try {
    // Syntax errors surface as toml::parse_error, schema errors as ReadFailure. Both are returned
    // as text.
    const toml::table root = toml::parse(text);
    return read_document(root);
  } catch (const toml::parse_error& e) {
    std::string msg(e.description());
    // The parse error's line is added only when the parser recorded a position.
    if (e.source().begin) msg += " at line " + std::to_string(e.source().begin.line);
    return msg;
  } catch (const ReadFailure& e) {
    return e.message;
  }
}

}  // namespace clarn
