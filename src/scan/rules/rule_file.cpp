/*
 * Turns rule text into a checked RuleFile. read_rule_document handles the TOML syntax and the
 * schema first. parse_rule_file then goes through the rules in file order: it rejects a repeated
 * id and runs check_rule's meaning checks on each rule, returning the text of the first failure.
 * embedded_linux_rules finds the rule set compiled into the program among the embedded files by
 * its path.
 */
#include "scan/rules/rule_file.h"

#include <array>
#include <unordered_set>

#include "base/embedded.h"
#include "base/text_trim.h"
#include "scan/rules/rule_reader.h"

namespace clarn {

extern const EmbeddedFile linux_rules[];
extern const size_t linux_rules_count;

namespace {

// The only category names a rule may use; any other name fails check_rule.
constexpr std::array<std::string_view, 12> kCategories = {
    "apps",       "system",     "projects",  "packages",    "leftovers",   "downloads",
    "dev_caches", "simulators", "app_caches", "temp_files", "large_files", "browser_caches"};

bool known_category(std::string_view c) {
  for (std::string_view k : kCategories)
    if (k == c) return true;
  return false;
}

// The meaning checks of one rule, in a fixed order; the first failure wins.
std::optional<std::string> check_rule(const Rule& r) {
  const std::string& id = r.id;
  if (!known_category(r.category)) return id + ": unknown category " + r.category;
  if (r.paths.empty()) return id + ": no paths";
  if (r.admin && r.kind != Kind::Manual) return id + ": admin rules must be manual";
  // An effect text in either language counts as an effect. A manual rule, or a rule without a
  // command, may carry neither.
  const bool has_effect = r.command_effect || r.command_effect_vi;
  if (r.kind == Kind::Manual) {
    if (!r.hint) return id + ": manual rules need a hint";
    if (!r.hint_vi) return id + ": hint and hint_vi go together";
    if (!r.command.empty()) return id + ": a manual rule can't have a command";
    if (has_effect) return id + ": command_effect without a command";
  } else {
    // Outside manual rules a hint is optional, but the two languages must be present together or
    // absent together.
    if (r.hint.has_value() != r.hint_vi.has_value()) return id + ": hint and hint_vi go together";
    if (!r.command.empty() && !(r.command_effect && r.command_effect_vi))
      return id + ": a command needs command_effect and command_effect_vi";
    if (r.command.empty() && has_effect) return id + ": command_effect without a command";
  }
  // Only a contents rule empties a folder while keeping some names, so exclude has no meaning for
  // the other kinds.
  if (r.kind != Kind::Contents && !r.exclude.empty())
    return id + ": exclude only applies to kind = \"contents\"";
  // A title made only of Unicode spaces counts as empty, in either language.
  if (trim_unicode_space(r.title).empty() || trim_unicode_space(r.title_vi).empty()) return id + ": empty title";
  return std::nullopt;
}

}  // namespace

std::variant<RuleFile, std::string> parse_rule_file(std::string_view text) {
  auto read = read_rule_document(text);
  if (auto* error = std::get_if<std::string>(&read)) return *error;
  RuleFile file = std::get<RuleFile>(std::move(read));
  std::unordered_set<std::string> ids;
  for (const Rule& r : file.rule) {
    // The id check comes before check_rule, so a repeated id is reported even when that rule would
    // also fail its own checks.
    if (!ids.insert(r.id).second) return "duplicate rule id " + r.id;
    if (auto error = check_rule(r)) return *error;
  }
  return file;
}

std::string_view embedded_linux_rules() {
  for (size_t i = 0; i < linux_rules_count; ++i)
    if (std::string_view(linux_rules[i].path) == "/linux.toml") return embedded_bytes(linux_rules[i]);
  return {};
}

}  // namespace clarn
