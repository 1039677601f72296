#pragma once
// Reading a rule document into rules: the TOML syntax and the schema
// (known keys, required keys, value types). Meaning is checked afterwards.
#include <string>
#include <string_view>
#include <variant>

#include "scan/rules/rule_file.h"

namespace clarn {

std::variant<RuleFile, std::string> read_rule_document(std::string_view text);

}  // namespace clarn
