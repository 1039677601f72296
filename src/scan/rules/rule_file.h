#pragma once
// The rule file: the developer caches and well-known folders that the rules
// scanner reports, described as TOML data.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/records.h"

namespace clarn {

enum class Kind { Contents, Path, Versioned, Manual };

struct Rule {
  std::string id;
  std::string category;
  std::string title;
  std::string title_vi;
  std::string description;
  std::string description_vi;
  std::vector<std::string> paths;
  Risk risk = Risk::Safe;
  Kind kind = Kind::Contents;
  std::vector<std::string> command;
  std::optional<std::string> tool;
  std::optional<std::string> command_effect;
  std::optional<std::string> command_effect_vi;
  std::vector<std::string> exclude;
  std::optional<uint64_t> min_mb;
  double min_scale = 1.0;
  bool group = false;
  std::optional<std::string> hint;
  std::optional<std::string> hint_vi;
  bool admin = false;
};

struct RuleFile {
  std::vector<Rule> rule;
};

// Parses and validates a rule document; the error is the first failure's text.
std::variant<RuleFile, std::string> parse_rule_file(std::string_view text);

// The Linux rule set compiled into the program.
std::string_view embedded_linux_rules();

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Expands "~" at the start, then ${VAR}, ${VAR:-default} and %VAR%.
// Nothing when a variable without a default has no value.
std::optional<std::string> expand_rule_path(std::string_view pattern, const std::filesystem::path& home,
                                            const EnvLookup& lookup);

}  // namespace clarn
